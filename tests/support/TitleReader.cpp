/*
 * Decodes a converted title with libav and gathers what tests compare against the clip it was made
 * from. ReadTitle opens a decoder for the best picture, sound and subtitle streams, then reads
 * packets in file order. Subtitle packets are decoded at once into show and hide times. Picture
 * and sound packets go to their decoders, and one shared lambda drains the frames that come back,
 * recording numbers, fields, flashes, samples and clicks. Times are gathered on the file's own
 * time line and only made relative to the first picture at the end. ReadTitlePicture decodes just
 * far enough to copy one 4:2:0 picture, and DistinctNumbers collapses runs of repeated numbers.
 */
#include "TitleReader.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "FrameNumber.h"
#include "LibavPtr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace qm::fixtures {

namespace {

// The buffer starts zeroed, so the returned text is always terminated within
// AV_ERROR_MAX_STRING_SIZE.
std::string Reason(int ACode) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(ACode, text, sizeof text);
    return text;
}

// On any failure AError gets the codec's name and libav's reason, and the result is null; callers
// only test for null. pkt_timebase is the stream's, so frame timestamps stay in the time base that
// receive later multiplies by.
CodecPtr OpenDecoder(const AVStream* AStream, std::string& AError) {
    const AVCodec* codec = avcodec_find_decoder(AStream->codecpar->codec_id);
    CodecPtr dec(avcodec_alloc_context3(codec));
    // A failed allocation is reported as ENOMEM, so it takes the same error path as a failed
    // parameter copy or open.
    int ret = dec ? avcodec_parameters_to_context(dec.get(), AStream->codecpar) : AVERROR(ENOMEM);
    if (ret >= 0) {
        dec->pkt_timebase = AStream->time_base;
        dec->thread_count = 1;
        ret = avcodec_open2(dec.get(), codec, nullptr);
    }
    if (ret < 0) {
        AError = std::string("cannot open the decoder of ") +
                 avcodec_get_name(AStream->codecpar->codec_id) + ": " + Reason(ret);
        return nullptr;
    }
    return dec;
}

// Sample AIndex of the first channel, as a fraction of full scale.
double Sample(const AVFrame& AFrame, int AIndex) {
    // Planar formats keep the first channel alone in plane 0, so its samples are adjacent. Packed
    // formats interleave all channels, so in packed stereo sample 3 of the first channel is
    // element 6.
    const int step = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(AFrame.format))
                         ? 1
                         : AFrame.ch_layout.nb_channels;
    // Planar and packed variants share one case through the packed form. S16 is divided by 32768,
    // so -32768 maps to -1.0. Any other format reads as 0, that is, silence.
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(AFrame.format))) {
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t*>(AFrame.extended_data[0])[AIndex * step] / 32768.0;
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float*>(AFrame.extended_data[0])[AIndex * step];
    default:
        return 0;
    }
}

// Samples of the first channel above a quarter of full scale after 0.3 s of quiet.
class TClickFinder {
public:
    // A loud sample is an onset only when the previous loud sample lies more than 0.3 s earlier,
    // and every loud sample moves that mark. A click lasting many samples therefore yields one
    // onset. FLastLoud persists across calls, so a quiet gap may span frames.
    void Take(const AVFrame& AFrame, double AStart, std::vector<double>& AOnsets) {
        for (int i = 0; i < AFrame.nb_samples; ++i) {
            if (std::fabs(Sample(AFrame, i)) > 0.25) {
                const double t = AStart + double(i) / AFrame.sample_rate;
                if (t - FLastLoud > 0.3)
                    AOnsets.push_back(t);
                FLastLoud = t;
            }
        }
    }

private:
    // Starting at -1 makes a loud sample at 0 s already 1 s past the last one, so a click at the
    // very start is caught.
    double FLastLoud = -1.0;
};

// The mean luma of the middle quarter of the picture (half its width and height) is above
// mid-grey.
bool CentreIsBright(const AVFrame& AFrame) {
    // Plane 0 is read as 8-bit luma. For 320x240 the window is x 80..239 and y 60..179, 19200
    // samples, which is bright when their sum exceeds 19200*128.
    const int x0 = AFrame.width / 4, y0 = AFrame.height / 4;
    int64_t sum = 0, count = 0;
    for (int y = y0; y < y0 + AFrame.height / 2; ++y)
        for (int x = x0; x < x0 + AFrame.width / 2; ++x, ++count)
            sum += AFrame.data[0][y * AFrame.linesize[0] + x];
    // A picture under 2 pixels wide or high gives count 0 and reads as dark.
    return count > 0 && sum > count * 128;
}

} // namespace

bool ReadTitle(const std::string& APath, TTitleContents& AContents, std::string& AError) {
    AVFormatContext* raw = nullptr;
    int ret = avformat_open_input(&raw, APath.c_str(), nullptr, nullptr);
    // The context is wrapped before ret is checked, so it is released on every return below.
    InputPtr in(raw);
    if (ret >= 0)
        ret = avformat_find_stream_info(in.get(), nullptr);
    if (ret < 0) {
        AError = "cannot read " + APath + ": " + Reason(ret);
        return false;
    }
    // Missing sound or subtitle streams give negative indices and are just left out; only a
    // missing picture stream is an error.
    const int vi = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int ai = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const int si = av_find_best_stream(in.get(), AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    if (vi < 0) {
        AError = APath + " has no picture";
        return false;
    }
    // OpenDecoder has already written AError, so a failure here only returns false.
    CodecPtr video = OpenDecoder(in->streams[vi], AError);
    CodecPtr audio = ai >= 0 ? OpenDecoder(in->streams[ai], AError) : nullptr;
    CodecPtr subtitles = si >= 0 ? OpenDecoder(in->streams[si], AError) : nullptr;
    if (!video || (ai >= 0 && !audio) || (si >= 0 && !subtitles))
        return false;
    // A 25 fps stream gives 0.04 s. An unknown rate (num 0) gives 0, which also makes
    // PictureSeconds 0.
    const AVRational rate = av_guess_frame_rate(in.get(), in->streams[vi], nullptr);
    AContents.FrameDuration = rate.num ? av_q2d(av_inv_q(rate)) : 0;

    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    // NAN means not yet seen; the first decoded frame of each kind sets it.
    double firstPicture = NAN, firstSample = NAN;
    int64_t samples = 0;
    int sampleRate = 0;
    std::vector<double> onsets;  // from the start of the file's time line
    std::vector<double> flashes; // the same
    bool bright = false;
    TClickFinder clicks;
    // Drains every frame the decoder has ready. It is called after each accepted packet and once
    // more after each flush. A frame without a timestamp gets NAN as its time.
    auto receive = [&](AVCodecContext* ADecoder, const AVStream* AStream) {
        while (avcodec_receive_frame(ADecoder, frame.get()) >= 0) {
            const double at = frame->best_effort_timestamp == AV_NOPTS_VALUE
                                  ? NAN
                                  : frame->best_effort_timestamp * av_q2d(AStream->time_base);
            if (ADecoder == video.get()) {
                if (std::isnan(firstPicture))
                    firstPicture = at;
                // Each picture appends one entry to Numbers, Fields, TopFieldFirst and
                // FieldNumbers, so the four stay index-aligned.
                AContents.Numbers.push_back(ReadFrameNumber(frame->data[0], frame->linesize[0],
                                                            frame->width, frame->height));
                // repeat_pict 1 adds one field, so a picture shown for three fields records 3.
                AContents.Fields.push_back(2 + frame->repeat_pict);
                AContents.TopFieldFirst.push_back(frame->top_field_first);
                const bool nowBright = CentreIsBright(*frame);
                // Only a dark-to-bright change is recorded, so a flash lasting several pictures
                // gives one time, that of its first picture.
                if (nowBright && !bright)
                    flashes.push_back(at);
                bright = nowBright;
                // Reads one field as a half-height picture: it starts at row 0 or row 1 and steps
                // two rows per line.
                auto field = [&](bool ATop) {
                    return ReadFrameNumber(frame->data[0] + (ATop ? 0 : frame->linesize[0]),
                                           2 * frame->linesize[0], frame->width, frame->height / 2);
                };
                // Progressive pictures count as top first, so their first field is the even rows.
                const bool top = frame->top_field_first || !frame->interlaced_frame;
                AContents.FieldNumbers.emplace_back(field(top), field(!top));
            } else {
                if (std::isnan(firstSample))
                    firstSample = at;
                // The click clock is the first sample's time plus the samples decoded so far, not
                // each frame's own timestamp. After 44100 samples at 44.1 kHz, the next frame
                // starts 1 s after firstSample.
                clicks.Take(*frame, firstSample + double(samples) / frame->sample_rate, onsets);
                for (int i = 0; i < frame->nb_samples; ++i)
                    AContents.Sound.push_back(static_cast<float>(Sample(*frame, i)));
                samples += frame->nb_samples;
                sampleRate = frame->sample_rate;
            }
            av_frame_unref(frame.get());
        }
    };
    std::vector<std::pair<double, double>> shown; // subpictures, on the file's time line
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        // Subtitles are decoded in one call right here and never pass through receive.
        if (packet->stream_index == si) {
            AVSubtitle sub{};
            int got = 0;
            // Display times are milliseconds after the packet's pts. A packet at 10 s with start 0
            // and end 2000 shows from 10 s to 12 s.
            const double at = packet->pts * av_q2d(in->streams[si]->time_base);
            if (avcodec_decode_subtitle2(subtitles.get(), &sub, &got, packet.get()) >= 0 && got) {
                // A subtitle with no rectangles, which clears the screen, adds no interval.
                if (sub.num_rects > 0)
                    shown.emplace_back(at + sub.start_display_time / 1000.0,
                                       at + sub.end_display_time / 1000.0);
                avsubtitle_free(&sub);
            }
        }
        // Subtitle packets and packets of unchosen streams get no decoder here; they are only
        // unreferenced.
        AVCodecContext* dec = packet->stream_index == vi   ? video.get()
                              : packet->stream_index == ai ? audio.get()
                                                           : nullptr;
        if (dec && avcodec_send_packet(dec, packet.get()) >= 0)
            receive(dec, in->streams[packet->stream_index]);
        av_packet_unref(packet.get());
    }
    // A null packet flushes the decoder, so pictures it still holds come out in the final drain.
    avcodec_send_packet(video.get(), nullptr);
    receive(video.get(), in->streams[vi]);
    if (audio) {
        avcodec_send_packet(audio.get(), nullptr);
        receive(audio.get(), in->streams[ai]);
    }
    // Counts decoded pictures, not timestamps: 250 pictures at 0.04 s give 10 s.
    AContents.PictureSeconds = double(AContents.Numbers.size()) * AContents.FrameDuration;
    AContents.SoundSeconds = sampleRate ? double(samples) / sampleRate : 0;
    AContents.SampleRate = sampleRate;
    // Every stored time moves from the file's time line to seconds after the first picture. If
    // that picture had no timestamp, all of them become NAN.
    for (const auto& [start, end] : shown)
        AContents.Subpictures.emplace_back(start - firstPicture, end - firstPicture);
    // With no sound SoundStart stays 0. Sound starting 0.5 s after the first picture gives 0.5.
    AContents.SoundStart = std::isnan(firstSample) ? 0 : firstSample - firstPicture;
    for (double t : onsets)
        AContents.ClickOnsets.push_back(t - firstPicture);
    for (double t : flashes)
        AContents.FlashOnsets.push_back(t - firstPicture);
    return true;
}

// Removes only consecutive repeats: {1,1,2,2,1} gives {1,2,1}, and an empty input gives an empty
// result.
std::vector<int> DistinctNumbers(const std::vector<int>& ANumbers) {
    std::vector<int> distinct;
    for (int n : ANumbers)
        if (distinct.empty() || distinct.back() != n)
            distinct.push_back(n);
    return distinct;
}

// Frames are counted in decoder output order, and frame AIndex is copied only if it is YUV420P.
// The count moves on regardless of format, so a wrongly formatted frame AIndex ends in the 4:2:0
// error.
bool ReadTitlePicture(const std::string& APath, int AIndex, TTitlePicture& APicture,
                      std::string& AError) {
    AVFormatContext* raw = nullptr;
    if (const int ret = avformat_open_input(&raw, APath.c_str(), nullptr, nullptr); ret < 0) {
        AError = "cannot open " + APath + ": " + Reason(ret);
        return false;
    }
    InputPtr in(raw);
    avformat_find_stream_info(in.get(), nullptr);
    const int index = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        AError = APath + " has no video";
        return false;
    }
    CodecPtr dec = OpenDecoder(in->streams[index], AError);
    if (!dec)
        return false;
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    int seen = 0;
    // Returns true once the wanted frame is copied; that frame stays referenced in frame until the
    // function returns.
    auto take = [&]() {
        while (avcodec_receive_frame(dec.get(), frame.get()) == 0) {
            if (seen++ == AIndex && frame->format == AV_PIX_FMT_YUV420P) {
                TTitlePicture& p = APicture;
                p.Width = frame->width;
                p.Height = frame->height;
                // Copies row by row, dropping linesize padding so rows are packed at AW bytes. At
                // 720x576, Y takes 414720 bytes and Cb and Cr 103680 each.
                auto plane = [&](int APlane, int AW, int AH, std::vector<uint8_t>& AOut) {
                    AOut.resize(size_t(AW) * size_t(AH));
                    for (int y = 0; y < AH; ++y)
                        std::copy_n(frame->data[APlane] + ptrdiff_t(y) * frame->linesize[APlane],
                                    AW, AOut.begin() + ptrdiff_t(y) * AW);
                };
                plane(0, p.Width, p.Height, p.Y);
                plane(1, p.Width / 2, p.Height / 2, p.Cb);
                plane(2, p.Width / 2, p.Height / 2, p.Cr);
                // Copied as the decoder reports them; libav's value 2 is unspecified, matching the
                // struct's defaults.
                p.Primaries = frame->color_primaries;
                p.Transfer = frame->color_trc;
                p.Matrix = frame->colorspace;
                return true;
            }
            av_frame_unref(frame.get());
        }
        return false;
    };
    // The search is checked after every video packet, so reading stops as soon as the picture is
    // out.
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        const bool video = packet->stream_index == index;
        if (video)
            avcodec_send_packet(dec.get(), packet.get());
        av_packet_unref(packet.get());
        if (video && take())
            return true;
    }
    // The flush releases pictures the decoder still holds, which is where the last few indices
    // come from.
    avcodec_send_packet(dec.get(), nullptr);
    if (take())
        return true;
    AError = APath + " has no picture " + std::to_string(AIndex) + " in 4:2:0";
    return false;
}

} // namespace qm::fixtures
