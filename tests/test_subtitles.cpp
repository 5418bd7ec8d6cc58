// Subtitles on the disc: the subtitle files found beside a video, which streams a title
// gets, text reduced to a DVD's four colours, and a disc read back with lsdvd, libdvdread
// and the libraries' dvdsub decoder.
#include <QImage>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>

#include <gtest/gtest.h>

#include "Core/Input/InputList.h"
#include "Core/Tracks/SubtitleTracks.h"
#include "DiscTestSupport.h"
#include "Engine/Stages/SubpictureColours.h"
#include "EngineTest.h"
#include "Fixtures.h"
#include "TitleReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>

#include <dvdnav/dvdnav.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
}

using namespace qm;

namespace {

// Writes a SubRip file with a single cue from 0.25 to 0.75 s under the given name. The body is the
// same whatever the extension, so the finder test varies only the names.
void Touch(const std::string& APath) {
    std::ofstream(APath) << "1\n00:00:00,250 --> 00:00:00,750\nx\n";
}

// Turns each found file into "filename|language" plus "|forced" when flagged. The folder part is
// dropped so the temporary directory does not enter the comparison, and order is kept so one
// vector equality checks order too.
std::vector<std::string> Names(const std::vector<TSubtitleFile>& AFiles) {
    std::vector<std::string> names;
    for (const auto& f : AFiles)
        names.push_back(std::filesystem::path(f.FileName).filename().string() + "|" + f.Language +
                        (f.Forced ? "|forced" : ""));
    return names;
}

// Builds the facts of one probed subtitle stream. Only stream index, codec, language and the
// forced flag are set; every other field keeps its default.
TTrackFacts Subtitle(int AStream, const char* ACodec, const char* ALanguage, bool AForced = false) {
    TTrackFacts t;
    t.Stream = AStream;
    t.Codec = ACodec;
    t.Language = ALanguage;
    t.Forced = AForced;
    return t;
}

} // namespace

// Ten files sit beside "film.mkv". Only those named after the video's stem, then a dot, then a
// subtitle extension in any case, are expected back.
TEST(SubtitleFiles, FoundBesideTheVideoWithTheLanguageOfTheirName) {
    test::TTempDir dir;
    for (const char* name :
         {"film.srt", "film.es.srt", "film.eng.forced.ASS", "film.de.ssa", "film.txt", "filmy.srt",
          "other.srt", "film.notes.srt", "my.film.srt", "my.srt"})
        Touch(dir / name);
    // Expected in file-name order. Three-letter tags become two-letter ones ("eng" to "en"), and
    // "forced" sets the flag. An unknown middle word such as "notes" keeps the file with an empty
    // language. "filmy.srt", "my.film.srt" and "film.txt" are not taken.
    EXPECT_EQ(Names(SubtitleFilesBeside(dir / "film.mkv")),
              (std::vector<std::string>{"film.de.ssa|de", "film.eng.forced.ASS|en|forced",
                                        "film.es.srt|es", "film.notes.srt|", "film.srt|"}));
    // A name with dots of its own keeps them; the last one starts the extension.
    EXPECT_EQ(Names(SubtitleFilesBeside(dir / "my.film.mp4")),
              (std::vector<std::string>{"my.film.srt|"}));
    // A folder that does not exist gives an empty list rather than failing.
    EXPECT_TRUE(SubtitleFilesBeside(dir / "missing/film.mkv").empty());
}

TEST(SubtitlePlan, TextStreamsThenFilesForcedFirstAtMostThirtyTwo) {
    rInputStreamInfo item;
    item.FileName = "film.mkv";
    item.SubtitleTracks = {Subtitle(2, "subrip", "eng"), Subtitle(3, "dvb_teletext", "eng"),
                           Subtitle(4, "ass", "ger", true), Subtitle(5, "mov_text", "")};
    const std::vector<TSubtitleFile> files = {{"film.es.srt", "es", false}};

    // The third argument is true here, and the plan's order is checked in full. The forced "ass"
    // stream 4 moves ahead of the others, the remaining streams keep their order, and files follow
    // the streams. Teletext is dropped but named in the note.
    const TSubtitlePlan plan = PlanSubtitles(item, files, true);
    std::vector<std::string> got;
    // Streams show an empty File and their index; a file shows its name and stream 0.
    for (const auto& t : plan.Tracks)
        got.push_back(t.File + "#" + std::to_string(t.Stream) + ":" + t.Language);
    EXPECT_EQ(got, (std::vector<std::string>{"#4:de", "#2:en", "#5:", "film.es.srt#0:es"}));
    EXPECT_NE(plan.Note.find("dvb_teletext"), std::string::npos) << plan.Note;

    // With the third argument false, no track is planned, although both streams and a file are
    // available.
    EXPECT_TRUE(PlanSubtitles(item, files, false).Tracks.empty());

    // Forty copies of one file plus three usable streams exceed the cap. The plan keeps exactly
    // MaxSubtitleStreams tracks and its note says that some were left off.
    const std::vector<TSubtitleFile> many(40, TSubtitleFile{"film.srt", "", false});
    const TSubtitlePlan full = PlanSubtitles(item, many, true);
    EXPECT_EQ(full.Tracks.size(), size_t(MaxSubtitleStreams));
    EXPECT_NE(full.Note.find("left off"), std::string::npos);
}

TEST(FourColours, TextOutlineAndShadeInTheSmallestRectangleOfWholeRowPairs) {
    // The expected box and indices below are traced from these blends. Black outline cells cover
    // columns 19..30 and rows 11..17. White text lies inside them, and the grey pixel at (21, 13)
    // is a third shade.
    TSubpictureCanvas canvas(64, 32);
    const std::vector<uint8_t> full(16 * 16, 255);
    canvas.BlendMask(full.data(), 16, 12, 7, 19, 11, 0x000000, 255); // outline: rows 11..17
    canvas.BlendMask(full.data(), 16, 10, 5, 20, 12, 0xffffff, 255); // text inside it
    canvas.BlendPixel(21, 13, 0x808080, 255);                        // between text and outline
    // At alpha 100 this pixel neither takes an index nor stretches the box, which would otherwise
    // reach column 40.
    canvas.BlendPixel(40, 12, 0xffffff, 100);                        // too faint to show
    // The two colours given come out at indices 1 and 2 in that order; index 0 is transparent and
    // index 3 takes the extra shade.
    const TSubpicture pic = ReduceToFourColours(canvas, {0xffffff, 0x000000});
    ASSERT_FALSE(pic.Empty());
    EXPECT_EQ(pic.X, 19);
    EXPECT_EQ(pic.Width, 12);
    // The box starts at an even row and has an even height. The outline's first row 11 therefore
    // pulls the top to 10, and the height of 8 still ends at row 17.
    EXPECT_EQ(pic.Y, 10); // 11 down to an even row
    EXPECT_EQ(pic.Height, 8);
    auto at = [&](int x, int y) {
        return int(pic.Indices[size_t(y - pic.Y) * size_t(pic.Width) + size_t(x - pic.X)]);
    };
    // Row 10 is only padding, so it is transparent. The outline, the text and the grey pixel each
    // map to their own index.
    EXPECT_EQ(at(19, 10), 0);
    EXPECT_EQ(at(19, 11), 2);
    EXPECT_EQ(at(25, 14), 1);
    EXPECT_EQ(at(21, 13), 3);
    // Colours are ARGB: entry 0 has alpha 0, entries 1 and 2 are opaque white and black.
    EXPECT_EQ(pic.Colours[0] >> 24, 0u);
    EXPECT_EQ(pic.Colours[1], 0xffffffffu);
    EXPECT_EQ(pic.Colours[2], 0xff000000u);

    // A canvas with nothing drawn yields an empty subpicture, even with no colours given.
    EXPECT_TRUE(ReduceToFourColours(TSubpictureCanvas(64, 32), {}).Empty());
}

namespace {

// A subpicture as the disc shows it.
struct TShown {
    double Start = 0, End = 0; // seconds after the title's first picture
    int X = 0, Y = 0, Width = 0, Height = 0;
    bool Forced = false; // the subpicture's own forced-display command
};

// Everything read back from one program stream: the timed boxes per stream and an overlay
// screenshot.
struct TDiscSubpictures {
    std::map<int, std::vector<TShown>> ByStream; // by stream id, 0x20 first
    QImage Screenshot; // the first picture of the first stream over its frame
};

// Title set 1's information file, as a player reads it.
struct TTitleSetInfo {
    std::unique_ptr<dvd_reader_t, void (*)(dvd_reader_t*)> Dvd{nullptr, DVDClose};
    // Members are destroyed in reverse order, so ifoClose runs on the handle before DVDClose
    // closes the reader it was read through.
    std::unique_ptr<ifo_handle_t, void (*)(ifo_handle_t*)> Ifo{nullptr, ifoClose};
};
// Either pointer may stay null when libdvdread cannot open the folder or title set 1. Callers test
// Ifo before use.
TTitleSetInfo ReadTitleSetInfo(const std::string& AFolder) {
    TTitleSetInfo info;
    info.Dvd.reset(DVDOpen(AFolder.c_str()));
    if (info.Dvd)
        info.Ifo.reset(ifoOpen(info.Dvd.get(), 1));
    return info;
}

// The title's palette as the player has it: YCrCb from the program chain, as RGB text for the
// dvdsub decoder.
std::string TitlePalette(const std::string& AFolder, uint32_t& AFirst, uint32_t& ASecond) {
    const TTitleSetInfo info = ReadTitleSetInfo(AFolder);
    const ifo_handle_t* ifo = info.Ifo.get();
    // An empty result means there is no palette; ReadStreamSubpictures then lets the decoder use
    // its own.
    if (!ifo || !ifo->vts_pgcit || ifo->vts_pgcit->nr_of_pgci_srp < 1)
        return {};
    // Only the first program chain's sixteen entries are read.
    const pgc_t* pgc = ifo->vts_pgcit->pgci_srp[0].pgc;
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Each entry holds Y in bits 16..23, Cr in bits 8..15 and Cb in bits 0..7.
        const int y = (pgc->palette[i] >> 16) & 0xff, cr = (pgc->palette[i] >> 8) & 0xff,
                  cb = pgc->palette[i] & 0xff;
        auto clip = [](double v) { return std::max(0, std::min(255, int(v + 0.5))); };
        // These are the BT.601 limited-range equations, rounded and clipped to 0..255. For
        // example, Y 235 with Cr and Cb 128 gives 1.164 × 219 ≈ 255 for all three channels, and Y
        // 16 gives 0.
        const int r = clip(1.164 * (y - 16) + 1.596 * (cr - 128));
        const int g = clip(1.164 * (y - 16) - 0.813 * (cr - 128) - 0.391 * (cb - 128));
        const int b = clip(1.164 * (y - 16) + 2.018 * (cb - 128));
        char item[8];
        // Six hex digits plus the terminator fit the eight-byte buffer; the entries are joined
        // with commas, the form the dvdsub decoder's palette option takes.
        std::snprintf(item, sizeof item, "%02x%02x%02x", r, g, b);
        text += (i ? "," : "") + std::string(item);
        // The first two entries are also handed back as packed 0xRRGGBB for the caller's own
        // colour checks.
        if (i < 2)
            (i == 0 ? AFirst : ASecond) = uint32_t(r << 16 | g << 8 | b);
    }
    return text;
}

// Decodes the video stream from its start and returns the first frame stamped at or after
// ASeconds, scaled to 720 x 576 RGB. The result is a null QImage if the decoder does not open or
// no such frame comes.
QImage FrameAt(AVFormatContext* AInput, int AStream, double ASeconds) {
    const AVStream* st = AInput->streams[AStream];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> dec(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    avcodec_parameters_to_context(dec.get(), st->codecpar);
    if (avcodec_open2(dec.get(), codec, nullptr) < 0)
        return {};
    // The caller has already read the input to its end, so it is rewound before decoding.
    av_seek_frame(AInput, -1, 0, AVSEEK_FLAG_BACKWARD);
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(),
                                                       [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                       [](AVFrame* f) { av_frame_free(&f); });
    while (av_read_frame(AInput, pkt.get()) >= 0) {
        const bool mine = pkt->stream_index == AStream;
        if (mine)
            avcodec_send_packet(dec.get(), pkt.get());
        av_packet_unref(pkt.get());
        // Frames are drained only after a packet of this stream was sent. Frames before ASeconds
        // are passed over so the loop keeps reading.
        while (mine && avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            if (frame->best_effort_timestamp * av_q2d(st->time_base) < ASeconds)
                continue;
            // Scaling every frame to 720 x 576 lets subpicture coordinates, given in that frame,
            // be painted on it directly.
            QImage picture(720, 576, QImage::Format_RGB32);
            SwsContext* sws =
                sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), 720, 576,
                               AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr);
            // The scaler writes straight into the image's single packed plane, using the image's
            // own row stride.
            uint8_t* planes[1] = {picture.bits()};
            const int strides[1] = {int(picture.bytesPerLine())};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
            sws_freeContext(sws);
            return picture;
        }
    }
    return {};
}

// The subpictures of a program stream, decoded with APalette ("" for the decoder's own).
TDiscSubpictures ReadStreamSubpictures(const std::string& AVob, const std::string& APalette) {
    // On any failure to open, an empty result is returned and the caller's size checks fail
    // instead.
    TDiscSubpictures out;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, AVob.c_str(), nullptr, nullptr) < 0)
        return out;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> ic(
        raw, [](AVFormatContext* c) { avformat_close_input(&c); });
    avformat_find_stream_info(ic.get(), nullptr);
    using TDecoder = std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)>;
    // One decoder per DVD subtitle stream, keyed by stream index; other streams are only read for
    // their timestamps.
    std::map<int, TDecoder> decoders;
    int video = -1;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVCodecParameters* par = ic->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO)
            video = int(i);
        if (par->codec_id != AV_CODEC_ID_DVD_SUBTITLE)
            continue;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        TDecoder dec(avcodec_alloc_context3(codec),
                     [](AVCodecContext* c) { avcodec_free_context(&c); });
        avcodec_parameters_to_context(dec.get(), par);
        AVDictionary* options = nullptr;
        // The option is set only when a palette is given, so that an empty string keeps the
        // decoder's built-in colours.
        if (!APalette.empty())
            av_dict_set(&options, "palette", APalette.c_str(), 0);
        avcodec_open2(dec.get(), codec, &options);
        av_dict_free(&options);
        decoders.emplace(int(i), std::move(dec));
    }
    double videoStart = -1;
    QImage first;
    TShown firstShown;
    // A player shows one subpicture of a stream at a time: the next one takes its place,
    // also one with nothing to see (the decoder gives no picture for that).
    std::map<int, std::vector<double>> packetTimes;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(),
                                                       [](AVPacket* p) { av_packet_free(&p); });
    while (av_read_frame(ic.get(), pkt.get()) >= 0) {
        const AVStream* st = ic->streams[pkt->stream_index];
        // A packet without pts falls back to dts.
        const int64_t stamp = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        // videoStart becomes the earliest video time seen, so shown times can later be made
        // relative to the title's first picture.
        if (pkt->stream_index == video && stamp != AV_NOPTS_VALUE)
            videoStart = videoStart < 0 ? stamp * av_q2d(st->time_base)
                                        : std::min(videoStart, stamp * av_q2d(st->time_base));
        const auto d = decoders.find(pkt->stream_index);
        // Every subpicture packet's time is kept, including packets the decoder turns into nothing
        // to show. These times bound how long the previous subpicture stays.
        if (d != decoders.end())
            packetTimes[st->id].push_back(stamp * av_q2d(st->time_base));
        AVSubtitle sub{};
        int got = 0;
        if (d != decoders.end() &&
            avcodec_decode_subtitle2(d->second.get(), &sub, &got, pkt.get()) >= 0 && got) {
            for (unsigned r = 0; r < sub.num_rects; ++r) {
                const AVSubtitleRect* rect = sub.rects[r];
                const double at = stamp * av_q2d(st->time_base);
                // The decoder's start and end display times are milliseconds after the packet's
                // own time.
                const TShown shown{at + sub.start_display_time / 1000.0,
                                   at + sub.end_display_time / 1000.0,
                                   rect->x,
                                   rect->y,
                                   rect->w,
                                   rect->h,
                                   (rect->flags & AV_SUBTITLE_FLAG_FORCED) != 0};
                out.ByStream[st->id].push_back(shown);
                // Only the first rectangle decoded on stream 0x20 is kept as an image for the
                // screenshot.
                if (!first.isNull() || st->id != 0x20)
                    continue;
                firstShown = shown;
                first = QImage(rect->w, rect->h, QImage::Format_ARGB32);
                // data[1] is the rectangle's ARGB palette; data[0] holds one index byte per pixel,
                // with rows linesize[0] apart.
                const auto* palette = reinterpret_cast<const uint32_t*>(rect->data[1]);
                for (int y = 0; y < rect->h; ++y)
                    for (int x = 0; x < rect->w; ++x)
                        first.setPixel(x, y, palette[rect->data[0][y * rect->linesize[0] + x]]);
            }
            avsubtitle_free(&sub);
        }
        av_packet_unref(pkt.get());
    }
    // Each subpicture is cut short at the stream's next packet more than 1 ms after its start. For
    // example, one shown from 10.25 to 12.0 with the next packet at 10.75 ends at 10.75. The
    // margin keeps its own packet, stamped at its start, from cutting it to nothing.
    for (auto& [id, shown] : out.ByStream)
        for (auto& s : shown) {
            for (double next : packetTimes[id])
                if (next > s.Start + 0.001)
                    s.End = std::min(s.End, next);
            s.Start -= videoStart;
            s.End -= videoStart;
        }
    // firstShown was copied before the shift above, so its Start is still in stream time, as
    // FrameAt expects. The frame 0.2 s in gets every pixel of alpha 128 or more painted opaque at
    // the subpicture's place.
    if (!first.isNull() && video >= 0) {
        out.Screenshot = FrameAt(ic.get(), video, firstShown.Start + 0.2);
        for (int y = 0; y < first.height(); ++y)
            for (int x = 0; x < first.width(); ++x) {
                const QRgb p = first.pixel(x, y);
                if (qAlpha(p) >= 128 && !out.Screenshot.isNull())
                    out.Screenshot.setPixel(firstShown.X + x, firstShown.Y + y, p | 0xff000000);
            }
    }
    return out;
}

// Reads the first VOB of title set 1 in a disc folder.
TDiscSubpictures ReadSubpictures(const std::string& AFolder, const std::string& APalette) {
    return ReadStreamSubpictures(AFolder + "/VIDEO_TS/VTS_01_1.VOB", APalette);
}

// lsdvd -s: the languages of title 1's subpicture streams.
std::vector<std::string> SubpictureLanguages(const std::string& AFolder) {
    const auto read = test::RunCommand("lsdvd -s -t 1 " + test::ShellQuote(AFolder));
    // The language is whatever non-space text follows "Language: ", which may be nothing; the
    // order is lsdvd's stream order.
    static const std::regex subtitle(R"(Subtitle: \d+, Language: (\S*) )");
    std::vector<std::string> languages;
    for (auto it = std::sregex_iterator(read.Output.begin(), read.Output.end(), subtitle);
         it != std::sregex_iterator(); ++it)
        languages.push_back((*it)[1]);
    return languages;
}

// True when some subpicture covers the instant; each interval includes its start and excludes its
// end.
bool ShownAt(const std::vector<TShown>& AShown, double ASeconds) {
    for (const auto& s : AShown)
        if (s.Start <= ASeconds && ASeconds < s.End)
            return true;
    return false;
}

} // namespace

TEST(SubtitlesOnDisc, EveryStreamWithItsLanguageShownAtItsCuesInsideTheSafeArea) {
    REQUIRE_DISC_TOOLS();
    test::TTempDir dir;
    fixtures::ClipSettings clip = fixtures::VideoOnlyClip(160, 120, 2);
    clip.audioCodec = "aac";
    clip.audioLanguages = {"eng", "fre"};
    clip.subtitleTracks = {{"subrip", "eng"}, {"ass", "ger"}};
    const std::string film = dir / "film.mkv";
    std::string error;
    ASSERT_TRUE(fixtures::WriteClip(clip, film, error)) << error;
    std::ofstream(dir / "film.es.srt") << "1\n00:00:00,250 --> 00:00:00,750\nPrimera\n\n"
                                          "2\n00:00:01,250 --> 00:00:01,750\nSegunda\n";

    const std::string out = dir / "out";
    // Chapters are turned off and the PAL long-play preset is used; dvdauthor warnings in the
    // output count as a failure.
    const auto run = test::ConvertDisc("-p pal-lp --chapters 0", {film}, out);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output.find("dvdauthor: WARN"), std::string::npos) << run.Output;
    // The file's two streams come first in their order, then the file beside it.
    EXPECT_EQ(SubpictureLanguages(out), (std::vector<std::string>{"en", "de", "es"}))
        << test::RunCommand("lsdvd -a -s " + test::ShellQuote(out)).Output;

    // The colours the authoring declared: transparent black first, the text's white second.
    uint32_t black = 0, white = 0;
    const std::string palette = TitlePalette(out, black, white);
    ASSERT_FALSE(palette.empty());
    // Only the low byte, the blue channel, is tested: below 0x20 for entry 0 and above 0xe0 for
    // entry 1.
    EXPECT_LT(black & 0xff, 0x20u);
    EXPECT_GT(white & 0xff, 0xe0u);

    const TDiscSubpictures read = ReadSubpictures(out, palette);
    // One entry per stream id: the file's two streams and the file beside it.
    ASSERT_EQ(read.ByStream.size(), 3u);
    // One PAL frame. Each cue must be showing a frame inside either edge and not showing a frame
    // outside.
    constexpr double Frame = 0.04;
    for (const auto& [id, shown] : read.ByStream) {
        SCOPED_TRACE(id);
        for (const auto& cue : fixtures::StandardCues) {
            EXPECT_TRUE(ShownAt(shown, cue.start + Frame)) << cue.text;
            EXPECT_TRUE(ShownAt(shown, cue.end - Frame)) << cue.text;
            EXPECT_FALSE(ShownAt(shown, cue.start - Frame)) << cue.text;
            EXPECT_FALSE(ShownAt(shown, cue.end + Frame)) << cue.text;
        }
        // Inside the title-safe area (a tenth of each side of 720x576 kept clear), at the bottom.
        for (const auto& s : shown) {
            // 72 is a tenth of 720 on each side; 288 is half of 576, so boxes lie in the lower
            // half; 519 stays about a tenth above the bottom.
            EXPECT_GT(s.Width, 20);
            EXPECT_GE(s.X, 72);
            EXPECT_LE(s.X + s.Width, 648);
            EXPECT_GE(s.Y, 288);
            EXPECT_LE(s.Y + s.Height, 519);
        }
    }
    ASSERT_FALSE(read.Screenshot.isNull());
    // QM_SCREENSHOT_DIR is a directory given to the build; the image is saved for people to look
    // at, and only its saving is checked.
    std::filesystem::create_directories(QM_SCREENSHOT_DIR);
    const std::string shot = std::string(QM_SCREENSHOT_DIR) + "/subtitle-over-frame.png";
    EXPECT_TRUE(read.Screenshot.save(QString::fromStdString(shot)));

    // The file's own choice: the file beside it, then its first stream, also with the disc's
    // subtitles switched off; a number it does not have is refused before anything is made.
    const std::string chosen = dir / "chosen";
    // Disc subtitles are switched off, yet "s3,s1" still puts the third subtitle (the file beside)
    // first and the first stream second.
    const auto own = test::ConvertDisc("-p pal-lp --chapters 0 --subtitles none --subs " +
                                           test::ShellQuote(film) + "=s3,s1",
                                       {film}, chosen);
    ASSERT_EQ(own.ExitCode, 0) << own.Output;
    EXPECT_EQ(SubpictureLanguages(chosen), (std::vector<std::string>{"es", "en"}));
    // The file has only three subtitles, so "s4" must end with exit code 1, that message, and no
    // output folder.
    const auto wrong =
        test::ConvertDisc("--subs " + test::ShellQuote(film) + "=s4", {film}, dir / "wrong");
    EXPECT_EQ(wrong.ExitCode, 1);
    EXPECT_NE(wrong.Output.find("s4: the file has 3 subtitles"), std::string::npos) << wrong.Output;
    EXPECT_FALSE(std::filesystem::exists(dir / "wrong"));
}

namespace {

// Where a bitmap cue of the source should show on the disc's frame: its box scaled from the
// source's frame into the part of the disc's frame that the picture takes, found from the
// red border of the known layout in AFrame (720 x 576).
struct TExpectedBox {
    double X, Y, Width, Height;
};
// Finds the bounding box of strongly red pixels in the screenshot, which is where the picture's
// border landed, and scales the cue's source box by it. For example, a 320 x 240 source whose
// border spans the whole 720 x 576 frame gives sx 2.25 and sy 2.4.
TExpectedBox ExpectedBox(const fixtures::ClipSettings& AClip, const QImage& AFrame) {
    int left = AFrame.width(), right = -1, top = AFrame.height(), bottom = -1;
    for (int y = 0; y < AFrame.height(); ++y)
        for (int x = 0; x < AFrame.width(); ++x) {
            const QRgb p = AFrame.pixel(x, y);
            if (qRed(p) > 150 && qGreen(p) < 90 && qBlue(p) < 90) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    const double sx = double(right + 1 - left) / AClip.width,
                 sy = double(bottom + 1 - top) / AClip.height;
    const fixtures::CueBox box = fixtures::BitmapCueBox(AClip.width, AClip.height);
    return {left + box.x * sx, top + box.y * sy, box.w * sx, box.h * sy};
}

// AOffset moves the standard cue times earlier, as a trimmed start would.
void ExpectCuesShown(const std::vector<TShown>& AShown, double AOffset = 0) {
    constexpr double Frame = 0.04;
    for (const auto& cue : fixtures::StandardCues) {
        EXPECT_TRUE(ShownAt(AShown, cue.start - AOffset + Frame)) << cue.text;
        EXPECT_TRUE(ShownAt(AShown, cue.end - AOffset - Frame)) << cue.text;
        EXPECT_FALSE(ShownAt(AShown, cue.start - AOffset - Frame)) << cue.text;
        EXPECT_FALSE(ShownAt(AShown, cue.end - AOffset + Frame)) << cue.text;
    }
}

} // namespace

TEST(SubtitlePlan, BitmapStreamsOfDiscsAndBluRayRipsBecomeSubpicturesToo) {
    rInputStreamInfo item;
    item.FileName = "film.mkv";
    item.SubtitleTracks = {Subtitle(2, "dvd_subtitle", "eng"),
                           Subtitle(3, "hdmv_pgs_subtitle", "fre"),
                           Subtitle(4, "dvb_teletext", "ger")};
    // DVD and PGS bitmap streams are planned as subpictures; teletext is still left out and named
    // in the note. "fre" becomes "fr".
    const TSubtitlePlan plan = PlanSubtitles(item, {}, true);
    ASSERT_EQ(plan.Tracks.size(), 2u);
    EXPECT_EQ(plan.Tracks[0].Stream, 2);
    EXPECT_EQ(plan.Tracks[1].Language, "fr");
    EXPECT_NE(plan.Note.find("dvb_teletext"), std::string::npos) << plan.Note;
}

TEST(SubtitlesOnDisc, BitmapSubtitlesScaledIntoThePictureOfTheDiscsFrameAtTheirCues) {
    REQUIRE_DISC_TOOLS();
    // The source's frame against the disc's: smaller and 4:3 (the whole frame), the disc's
    // own size from a VOB, and a wide Blu-ray rip letterboxed on a 16:9 disc, whose bars the
    // subtitles keep out of as the picture does.
    struct TCase {
        const char* Name;
        const char* Format;
        const char* Video;
        const char* Audio;
        int Width, Height;
        AVRational PixelAspect;
        const char* Subtitles;
        const char* Language; // as lsdvd reads it; a program stream has no languages
    } cases[] = {
        {"dvdsub.mkv", "matroska", "mpeg4", "", 320, 240, {1, 1}, "dvdsub", "en"},
        {"dvdsub.vob", "vob", "mpeg2video", "mp2", 720, 576, {16, 15}, "dvdsub", "xx"},
        {"pgs.mkv", "matroska", "mpeg4", "", 640, 272, {1, 1}, "pgs", "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TTempDir dir;
        fixtures::ClipSettings clip = fixtures::VideoOnlyClip(c.Width, c.Height, 2);
        clip.format = c.Format;
        clip.videoCodec = c.Video;
        clip.audioCodec = c.Audio;
        // An empty audio codec means no sound, so a sample rate is set only when there is audio.
        if (*c.Audio)
            clip.sampleRate = 48000;
        clip.sampleAspect = c.PixelAspect;
        clip.videoPattern = fixtures::VideoPattern::KnownLayout;
        clip.subtitleTracks = {{c.Subtitles, "eng"}};
        const std::string film = dir / c.Name;
        std::string error;
        ASSERT_TRUE(fixtures::WriteClip(clip, film, error)) << error;

        const std::string out = dir / "out";
        const auto run = test::ConvertDisc("-p pal-lp --chapters 0", {film}, out);
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(run.Output.find("left off"), std::string::npos) << run.Output;
        EXPECT_EQ(run.Output.find("dvdauthor: WARN"), std::string::npos) << run.Output;
        // The VOB input carries no language, and lsdvd shows "xx" for such a stream.
        EXPECT_EQ(SubpictureLanguages(out), (std::vector<std::string>{c.Language}));

        uint32_t black = 0, white = 0;
        const std::string palette = TitlePalette(out, black, white);
        const TDiscSubpictures read = ReadSubpictures(out, palette);
        ASSERT_EQ(read.ByStream.size(), 1u);
        const std::vector<TShown>& shown = read.ByStream.begin()->second;
        ExpectCuesShown(shown);
        ASSERT_FALSE(read.Screenshot.isNull());
        // The expected box comes from the same screenshot, so letterbox bars and scaling are
        // measured, not assumed.
        const TExpectedBox expected = ExpectedBox(clip, read.Screenshot);
        for (const auto& s : shown) {
            // Within three of the disc's pixels (the picture's scaling blurs its border), and
            // a row more for the subpicture's whole row pairs.
            EXPECT_NEAR(s.X, expected.X, 3.5);
            EXPECT_NEAR(s.Width, expected.Width, 4.5);
            EXPECT_NEAR(s.Y, expected.Y, 3.5);
            EXPECT_NEAR(s.Height, expected.Height, 4.5);
            EXPECT_FALSE(s.Forced);
        }
        // Only the letterboxed PGS case saves its screenshot.
        if (std::string(c.Subtitles) == "pgs") {
            std::filesystem::create_directories(QM_SCREENSHOT_DIR);
            EXPECT_TRUE(read.Screenshot.save(QString(QM_SCREENSHOT_DIR) +
                                             "/bitmap-subtitle-letterboxed.png"));
        }
    }
}

namespace {

using SubtitleEngineTest = test::TEngineTest;

} // namespace

TEST_F(SubtitleEngineTest,
       DvdSubtitlesEncodedFromABitmapStreamKeepTheirTimesAndFollowThePicturesSize) {
    fixtures::ClipSettings clip = fixtures::VideoOnlyClip(400, 300, 2);
    clip.subtitleTracks = {{"dvdsub", "eng"}};
    const std::string film = Dir / "film.mkv";
    std::string error;
    ASSERT_TRUE(fixtures::WriteClip(clip, film, error)) << error;
    // The picture kept at its size, and scaled to a DVD frame (to which the subpictures grow).
    for (const char* size : {"400x300", "720x576"}) {
        SCOPED_TRACE(size);
        // SetUp is called again for each size, on top of the call gtest makes before the test
        // body.
        SetUp();
        const std::string out = Dir / (std::string(size) + ".vob");
        Configure({"-i", film, "-f", "vob", "-vcodec", "mpeg2video", "-s", size, "-an", "1",
                   "-scodec", "dvdsub", out});
        ASSERT_EQ(Run(), "");
        const auto facts = test::ReadFacts(out);
        const test::TStreamFacts* subtitles = test::FindType(facts, AVMEDIA_TYPE_SUBTITLE);
        ASSERT_NE(subtitles, nullptr);
        EXPECT_EQ(subtitles->Codec, AV_CODEC_ID_DVD_SUBTITLE);
        // The clip's bitmap stream must become exactly two DVD subtitle packets.
        EXPECT_EQ(subtitles->Packets, 2);

        const TDiscSubpictures read = ReadStreamSubpictures(out, "");
        ASSERT_EQ(read.ByStream.size(), 1u);
        ExpectCuesShown(read.ByStream.begin()->second);
        // The first character tells "720x576" from "400x300".
        const bool scaled = size[0] == '7';
        const fixtures::CueBox box = fixtures::BitmapCueBox(400, 300);
        for (const auto& s : read.ByStream.begin()->second) {
            // When scaled, x and width grow by 720/400 = 1.8 and y by 576/300 = 1.92; a box at x
            // 100 should land near 180.
            EXPECT_NEAR(s.X, box.x * (scaled ? 720.0 / 400 : 1.0), 2.5);
            EXPECT_NEAR(s.Width, box.w * (scaled ? 720.0 / 400 : 1.0), 3.5);
            EXPECT_NEAR(s.Y, box.y * (scaled ? 576.0 / 300 : 1.0), 3.5);
        }
    }
}

namespace {

// The subpicture stream a player starting title 1 shows: libdvdnav's answer, with 0x80 set
// while only forced subpictures are shown.
int ActiveSubpictureStream(const std::string& AFolder) {
    // Returns -1 if libdvdnav cannot open the folder, cannot start title 1, fails a read, or finds
    // no navigation packet within 1000 blocks.
    dvdnav_t* raw = nullptr;
    if (dvdnav_open(&raw, AFolder.c_str()) != DVDNAV_STATUS_OK)
        return -1;
    std::unique_ptr<dvdnav_t, dvdnav_status_t (*)(dvdnav_t*)> nav(raw, dvdnav_close);
    if (dvdnav_title_play(nav.get(), 1) != DVDNAV_STATUS_OK)
        return -1;
    uint8_t block[DVD_VIDEO_LB_LEN];
    for (int i = 0; i < 1000; ++i) {
        int event = 0, length = 0;
        if (dvdnav_get_next_block(nav.get(), block, &event, &length) != DVDNAV_STATUS_OK)
            return -1;
        // The answer is read at the first navigation packet, as an unsigned byte so that the 0x80
        // flag compares as 0x80.
        if (event == DVDNAV_NAV_PACKET)
            return uint8_t(dvdnav_get_active_spu_stream(nav.get()));
        // Still frames and waits are skipped, so that reading does not stop before a navigation
        // packet.
        if (event == DVDNAV_STILL_FRAME)
            dvdnav_still_skip(nav.get());
        if (event == DVDNAV_WAIT)
            dvdnav_wait_skip(nav.get());
    }
    return -1;
}

// The content code of each subpicture stream of title set 1 (9: forced), as the IFO declares it.
std::vector<int> SubpictureContents(const std::string& AFolder) {
    const TTitleSetInfo info = ReadTitleSetInfo(AFolder);
    const ifo_handle_t* ifo = info.Ifo.get();
    std::vector<int> contents;
    if (!ifo || !ifo->vtsi_mat)
        return contents;
    // One code per subpicture stream the title set declares, in stream order.
    for (int k = 0; k < ifo->vtsi_mat->nr_of_vts_subp_streams; ++k)
        contents.push_back(ifo->vtsi_mat->vts_subp_attr[k].code_extension);
    return contents;
}

} // namespace

TEST(SubtitlesOnDisc, AForcedStreamIsFirstAndItsSubpicturesShowWhileSubtitlesAreOff) {
    REQUIRE_DISC_TOOLS();
    // A stream flagged forced in the file (a PGS stream whose pictures say so too), and a
    // subtitle file beside the video named forced.
    struct TCase {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Streams;
        int Forced;
        const char* ForcedFile;
    } cases[] = {
        {"forced stream", {{"subrip", "eng"}, {"pgs", "eng"}}, 1, nullptr},
        {"forced file", {{"dvdsub", "eng"}}, -1, "film.en.forced.srt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TTempDir dir;
        fixtures::ClipSettings clip = fixtures::VideoOnlyClip(320, 240, 2);
        clip.subtitleTracks = c.Streams;
        // Index 1, the PGS stream, is flagged forced in the file; -1 flags none.
        clip.forcedSubtitleTrack = c.Forced;
        const std::string film = dir / "film.mkv";
        std::string error;
        ASSERT_TRUE(fixtures::WriteClip(clip, film, error)) << error;
        if (c.ForcedFile)
            std::ofstream(dir / c.ForcedFile) << "1\n00:00:00,250 --> 00:00:00,750\nOne\n\n"
                                                 "2\n00:00:01,250 --> 00:00:01,750\nTwo\n";

        const std::string out = dir / "out";
        const auto run = test::ConvertDisc("-p pal-lp --chapters 0", {film}, out);
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(run.Output.find("dvdauthor: WARN"), std::string::npos) << run.Output;

        uint32_t black = 0, white = 0;
        const TDiscSubpictures read = ReadSubpictures(out, TitlePalette(out, black, white));
        // Both cases give two streams: two in the file, or one in the file plus the forced file
        // beside it.
        ASSERT_EQ(read.ByStream.size(), 2u);
        // Every subpicture of the first stream carries the forced-display command; none of the
        // other's.
        for (const auto& [id, shown] : read.ByStream) {
            SCOPED_TRACE(id);
            ExpectCuesShown(shown);
            for (const auto& s : shown)
                EXPECT_EQ(s.Forced, id == 0x20);
        }
        // A player that starts the title with subtitles off shows the forced pictures of stream 1,
        // which the title set declares as forced subtitles.
        EXPECT_EQ(ActiveSubpictureStream(out), 0x80);
        const std::vector<int> contents = SubpictureContents(out);
        ASSERT_EQ(contents.size(), 2u);
        EXPECT_EQ(contents[0], 9);
        EXPECT_NE(contents[1], 9);
    }
}

TEST(SubtitlesOnDisc, ATrimmedTitleKeepsSoundAndSubtitlesWithItsPictures) {
    REQUIRE_DISC_TOOLS();
    test::TTempDir dir;
    // Numbered pictures with a click at every whole second; a text and a PGS stream in the
    // file, and a subtitle file beside it, all with the cues at 0.25-0.75 and 1.25-1.75 s.
    fixtures::ClipSettings clip = fixtures::VideoOnlyClip(320, 240, 2);
    // Numbered pictures let the title's frames be matched to the source's, and the clicks mark
    // whole seconds of sound.
    clip.videoPattern = fixtures::VideoPattern::Numbered;
    clip.audioCodec = "aac";
    clip.audioPattern = fixtures::AudioPattern::ClickEverySecond;
    clip.subtitleTracks = {{"subrip", "eng"}, {"pgs", "fre"}};
    const std::string film = dir / "film.mkv";
    std::string error;
    ASSERT_TRUE(fixtures::WriteClip(clip, film, error)) << error;
    std::ofstream(dir / "film.es.srt") << "1\n00:00:00,250 --> 00:00:00,750\nUno\n\n"
                                          "2\n00:00:01,250 --> 00:00:01,750\nDos\n";
    constexpr double Frame = 0.04;
    struct TCase {
        const char* Trim;
        double Click; // seconds into the title
        // Where the title shows a subpicture and where it shows none.
        std::vector<double> Shown, Clear;
    } cases[] = {
        // The second cue, at its time less the start; nothing of the first.
        {"1-2", 0.0, {0.25 + Frame, 0.75 - Frame}, {Frame, 0.25 - Frame, 0.75 + Frame}},
        // The first cue from the title's start, clipped; the second until the title's end.
        {"0.5-1.5",
         0.5,
         {Frame, 0.25 - Frame, 0.75 + Frame, 1 - Frame},
         {0.25 + Frame, 0.75 - Frame}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Trim);
        const std::string out = dir / (std::string("out-") + c.Trim);
        // The trim is given per file as "path=start-end" in seconds.
        const auto run = test::ConvertDisc(
            "-p pal-lp --chapters 0 --trim " + test::ShellQuote(film + "=" + c.Trim), {film}, out);
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(run.Output.find("dvdauthor: WARN"), std::string::npos) << run.Output;

        const std::string vob = out + "/VIDEO_TS/VTS_01_1.VOB";
        fixtures::TTitleContents title;
        ASSERT_TRUE(fixtures::ReadTitle(vob, title, error)) << error;
        // The click at the file's second 1 comes with the first picture of that second (25).
        const auto picture25 = std::find(title.Numbers.begin(), title.Numbers.end(), 25);
        ASSERT_NE(picture25, title.Numbers.end());
        ASSERT_EQ(title.ClickOnsets.size(), 1u);
        // For trim 1-2 the click at second 1 falls at the title's start; for 0.5-1.5 it falls 0.5
        // s in.
        EXPECT_NEAR(title.ClickOnsets.front(), c.Click, Frame);
        // The click must also sit where picture 25 is shown, so sound stays with its picture.
        EXPECT_NEAR(title.ClickOnsets.front(),
                    double(picture25 - title.Numbers.begin()) * title.FrameDuration, Frame);

        uint32_t black = 0, white = 0;
        const TDiscSubpictures read = ReadSubpictures(out, TitlePalette(out, black, white));
        ASSERT_EQ(read.ByStream.size(), 3u);
        for (const auto& [id, shown] : read.ByStream) {
            SCOPED_TRACE(id);
            for (double t : c.Shown)
                EXPECT_TRUE(ShownAt(shown, t)) << t;
            for (double t : c.Clear)
                EXPECT_FALSE(ShownAt(shown, t)) << t;
            for (const auto& s : shown) {
                // No subpicture may start before the title or end more than a frame after its one
                // second.
                EXPECT_GE(s.Start, -0.001);
                EXPECT_LE(s.End, 1 + Frame);
            }
        }
    }
}
