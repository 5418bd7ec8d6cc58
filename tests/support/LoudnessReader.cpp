/*
 * Measures EBU R128 loudness over given time stretches of a file's sound. MeasureLoudness decodes
 * the best audio stream, converts each decoded frame to packed doubles with swresample, and gives
 * each stretch the slice of the frame that falls inside it. Each stretch has its own ebur128
 * filter graph held by a TStretchMeter. Positions are counted in decoded samples from the first
 * frame, not from timestamps. At the end every meter is flushed, and the integrated loudness, true
 * peak and sample peak come back in the order of the stretches.
 */
#include "LoudnessReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "LibavPtr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
}

namespace qm::fixtures {

namespace {

// Lets unique_ptr free a filter graph together with its filters.
struct GraphDeleter {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphDeleter>;

// ebur128 over double samples of one stretch.
class TStretchMeter {
public:
    // Builds abuffer -> ebur128 -> abuffersink for one rate and layout, with packed double samples
    // at the source. Stops at the first failing step and returns false, and FGraph frees whatever
    // was built.
    bool Open(int ARate, const AVChannelLayout& ALayout) {
        char layout[64] = {};
        av_channel_layout_describe(&ALayout, layout, sizeof layout);
        const std::string args = "time_base=1/" + std::to_string(ARate) +
                                 ":sample_rate=" + std::to_string(ARate) +
                                 ":sample_fmt=dbl:channel_layout=" + layout;
        FGraph.reset(avfilter_graph_alloc());
        AVFilterContext* meter = nullptr;
        // metadata=1 makes ebur128 attach its running lavfi.r128.* values to each frame it passes
        // on, and peak=true adds the true peak that Take reads back.
        return FGraph &&
               avfilter_graph_create_filter(&FSource, avfilter_get_by_name("abuffer"), "in",
                                            args.c_str(), nullptr, FGraph.get()) >= 0 &&
               avfilter_graph_create_filter(&meter, avfilter_get_by_name("ebur128"), "m",
                                            "peak=true:metadata=1", nullptr, FGraph.get()) >= 0 &&
               avfilter_graph_create_filter(&FSink, avfilter_get_by_name("abuffersink"), "out",
                                            nullptr, nullptr, FGraph.get()) >= 0 &&
               avfilter_link(FSource, 0, meter, 0) >= 0 && avfilter_link(meter, 0, FSink, 0) >= 0 &&
               avfilter_graph_config(FGraph.get(), nullptr) >= 0;
    }
    // Feeds one frame, or null to mark the end of the stream, then drains every frame the graph
    // has ready. The sample peak is worked out here as the largest absolute linear sample across
    // all channels. The frame is packed, so data[0] holds every sample.
    void Take(AVFrame* AFrame) {
        if (AFrame) {
            const double* s = reinterpret_cast<const double*>(AFrame->data[0]);
            for (int i = 0; i < AFrame->nb_samples * AFrame->ch_layout.nb_channels; ++i)
                FResult.SamplePeak = std::max(FResult.SamplePeak, std::fabs(s[i]));
        }
        if (av_buffersrc_add_frame(FSource, AFrame) < 0)
            return;
        FramePtr out(av_frame_alloc());
        while (av_buffersink_get_frame(FSink, out.get()) >= 0) {
            // Each output frame carries the integrated loudness so far. Overwriting keeps the
            // latest, which after the null frame covers the whole stretch.
            if (const AVDictionaryEntry* e = av_dict_get(out->metadata, "lavfi.r128.I", nullptr, 0))
                FResult.Integrated = std::strtod(e->value, nullptr);
            if (const AVDictionaryEntry* e =
                    av_dict_get(out->metadata, "lavfi.r128.true_peak", nullptr, 0)) {
                const double peak = std::strtod(e->value, nullptr);
                // The linear true peak is stored as 20 log10, so 0.5 becomes about -6.02. A peak
                // of zero or below becomes -200 rather than minus infinity.
                FResult.TruePeak = peak > 0 ? 20 * std::log10(peak) : -200;
            }
            av_frame_unref(out.get());
        }
    }
    TMeasuredLoudness Result() const { return FResult; }

private:
    GraphPtr FGraph;
    AVFilterContext* FSource = nullptr;
    AVFilterContext* FSink = nullptr;
    TMeasuredLoudness FResult;
};

} // namespace

bool MeasureLoudness(const std::string& APath,
                     const std::vector<std::pair<double, double>>& AStretches,
                     std::vector<TMeasuredLoudness>& AResults, std::string& AError) {
    AVFormatContext* raw = nullptr;
    AError.clear();
    if (avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) {
        AError = "cannot open " + APath;
        return false;
    }
    InputPtr in(raw);
    // If stream info fails, ai is -1 and no decoder is looked up, so the check below reports no
    // decodable sound.
    const int ai = avformat_find_stream_info(in.get(), nullptr) >= 0
                       ? av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)
                       : -1;
    const AVCodec* codec =
        ai >= 0 ? avcodec_find_decoder(in->streams[ai]->codecpar->codec_id) : nullptr;
    CodecPtr dec(avcodec_alloc_context3(codec));
    if (!codec || !dec || avcodec_parameters_to_context(dec.get(), in->streams[ai]->codecpar) < 0 ||
        avcodec_open2(dec.get(), codec, nullptr) < 0) {
        AError = APath + " has no sound that decodes";
        return false;
    }
    // One meter per stretch. Each is opened once the first decoded frame gives the rate and
    // layout.
    std::vector<TStretchMeter> meters(AStretches.size());
    SwrContext* swr = nullptr;
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc()), dbl(av_frame_alloc());
    int64_t samples = 0;
    auto take = [&] {
        while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            // A layout that only counts its channels (raw PCM) is the usual one of that count.
            if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
                const int channels = frame->ch_layout.nb_channels;
                av_channel_layout_uninit(&frame->ch_layout);
                av_channel_layout_default(&frame->ch_layout, channels);
            }
            // The converter and meters are set up from the first frame only. The converter keeps
            // that frame's layout and rate and changes just the sample format, so later frames
            // must match it.
            if (!swr) {
                swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_DBL, frame->sample_rate,
                                    &frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                                    frame->sample_rate, 0, nullptr);
                for (auto& m : meters)
                    if (swr_init(swr) < 0 || !m.Open(frame->sample_rate, frame->ch_layout)) {
                        AError = "cannot measure the sound of " + APath;
                        return;
                    }
            }
            for (size_t k = 0; k < AStretches.size(); ++k) {
                // Turns the stretch bounds in seconds into sample indices within this frame. At 48
                // kHz, with 47,616 samples already decoded and a 1024-sample frame, a stretch of
                // 1.0 to 2.0 s gives from = 384 and to = 48,384. After clamping to 384..1024, 640
                // samples go to that meter.
                const int64_t from =
                    std::llround(AStretches[k].first * frame->sample_rate) - samples;
                const int64_t to =
                    std::llround(AStretches[k].second * frame->sample_rate) - samples;
                const int first = int(std::clamp<int64_t>(from, 0, frame->nb_samples));
                const int last = int(std::clamp<int64_t>(to, 0, frame->nb_samples));
                if (last <= first)
                    continue;
                av_frame_unref(dbl.get());
                dbl->format = AV_SAMPLE_FMT_DBL;
                dbl->sample_rate = frame->sample_rate;
                av_channel_layout_copy(&dbl->ch_layout, &frame->ch_layout);
                dbl->nb_samples = last - first;
                av_frame_get_buffer(dbl.get(), 0);
                // One step along a plane is one sample for planar formats and one sample per
                // channel for packed ones, so first * bytes skips first samples in either layout.
                // Packed formats leave only plane 0 set, hence the null test.
                const int bytes =
                    av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format)) *
                    (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format))
                         ? 1
                         : frame->ch_layout.nb_channels);
                const uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
                for (int p = 0; p < frame->ch_layout.nb_channels && p < AV_NUM_DATA_POINTERS; ++p)
                    planes[p] =
                        frame->extended_data[p] ? frame->extended_data[p] + first * bytes : nullptr;
                // Converts just the slice into dbl, whose buffer was sized to it above.
                swr_convert(swr, dbl->data, dbl->nb_samples, planes, last - first);
                meters[k].Take(dbl.get());
            }
            // Counts every decoded sample, used by a stretch or not, so that stretch positions
            // stay measured from the start of the decoded sound.
            samples += frame->nb_samples;
            av_frame_unref(frame.get());
        }
    };
    // Reading stops as soon as a meter or the converter has failed to open.
    while (AError.empty() && av_read_frame(in.get(), packet.get()) >= 0) {
        if (packet->stream_index == ai && avcodec_send_packet(dec.get(), packet.get()) >= 0)
            take();
        av_packet_unref(packet.get());
    }
    // A null packet starts the decoder draining, so its last buffered frames come out in the final
    // take().
    avcodec_send_packet(dec.get(), nullptr);
    if (AError.empty())
        take();
    swr_free(&swr);
    if (!AError.empty())
        return false;
    AResults.clear();
    // The null frame flushes each graph so that the final integrated value and peaks are in.
    // Results follow the order of AStretches.
    for (auto& m : meters) {
        m.Take(nullptr);
        AResults.push_back(m.Result());
    }
    return true;
}

} // namespace qm::fixtures
