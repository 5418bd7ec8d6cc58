// Subtitles on the disc: the subtitle files found beside a video, which streams a title
// gets, text reduced to a DVD's four colours, and a disc read back with lsdvd, libdvdread
// and the libraries' dvdsub decoder.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>

#include "Core/InputList.h"
#include "Core/SubtitleTracks.h"
#include "DiscTestSupport.h"
#include "Engine/SubpictureColours.h"
#include "Fixtures.h"

extern "C" {
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

using namespace qm;

namespace {

void Touch(const std::string& APath) { std::ofstream(APath) << "1\n00:00:00,250 --> 00:00:00,750\nx\n"; }

std::vector<std::string> Names(const std::vector<TSubtitleFile>& AFiles) {
    std::vector<std::string> names;
    for (const auto& f : AFiles)
        names.push_back(std::filesystem::path(f.FileName).filename().string() + "|" + f.Language +
                        (f.Forced ? "|forced" : ""));
    return names;
}

TTrackFacts Subtitle(int AStream, const char* ACodec, const char* ALanguage, bool AForced = false) {
    TTrackFacts t;
    t.Stream = AStream;
    t.Codec = ACodec;
    t.Language = ALanguage;
    t.Forced = AForced;
    return t;
}

} // namespace

TEST(SubtitleFiles, FoundBesideTheVideoWithTheLanguageOfTheirName) {
    test::TTempDir dir;
    for (const char* name : {"film.srt", "film.es.srt", "film.eng.forced.ASS", "film.de.ssa", "film.txt",
                             "filmy.srt", "other.srt", "film.notes.srt", "my.film.srt", "my.srt"})
        Touch(dir / name);
    EXPECT_EQ(Names(SubtitleFilesBeside(dir / "film.mkv")),
              (std::vector<std::string>{"film.de.ssa|de", "film.eng.forced.ASS|en|forced", "film.es.srt|es",
                                        "film.notes.srt|", "film.srt|"}));
    // A name with dots of its own keeps them; the last one starts the extension.
    EXPECT_EQ(Names(SubtitleFilesBeside(dir / "my.film.mp4")), (std::vector<std::string>{"my.film.srt|"}));
    EXPECT_TRUE(SubtitleFilesBeside(dir / "missing/film.mkv").empty());
}

TEST(SubtitlePlan, TextStreamsThenFilesForcedFirstAtMostThirtyTwo) {
    rInputStreamInfo item;
    item.FileName = "film.mkv";
    item.SubtitleTracks = {Subtitle(2, "subrip", "eng"), Subtitle(3, "hdmv_pgs_subtitle", "eng"),
                           Subtitle(4, "ass", "ger", true), Subtitle(5, "mov_text", "")};
    const std::vector<TSubtitleFile> files = {{"film.es.srt", "es", false}};

    const TSubtitlePlan plan = PlanSubtitles(item, files, true);
    std::vector<std::string> got;
    for (const auto& t : plan.Tracks)
        got.push_back(t.File + "#" + std::to_string(t.Stream) + ":" + t.Language);
    EXPECT_EQ(got, (std::vector<std::string>{"#4:de", "#2:en", "#5:", "film.es.srt#0:es"}));
    EXPECT_NE(plan.Note.find("hdmv_pgs_subtitle"), std::string::npos) << plan.Note;

    EXPECT_TRUE(PlanSubtitles(item, files, false).Tracks.empty());

    const std::vector<TSubtitleFile> many(40, TSubtitleFile{"film.srt", "", false});
    const TSubtitlePlan full = PlanSubtitles(item, many, true);
    EXPECT_EQ(full.Tracks.size(), size_t(MaxSubtitleStreams));
    EXPECT_NE(full.Note.find("left off"), std::string::npos);
}

TEST(FourColours, TextOutlineAndShadeInTheSmallestRectangleOfWholeRowPairs) {
    TSubpictureCanvas canvas(64, 32);
    const std::vector<uint8_t> full(16 * 16, 255);
    canvas.BlendMask(full.data(), 16, 12, 7, 19, 11, 0x000000, 255); // outline: rows 11..17
    canvas.BlendMask(full.data(), 16, 10, 5, 20, 12, 0xffffff, 255); // text inside it
    canvas.BlendPixel(21, 13, 0x808080, 255);                        // between text and outline
    canvas.BlendPixel(40, 12, 0xffffff, 100);                        // too faint to show
    const TSubpicture pic = ReduceToFourColours(canvas, {0xffffff, 0x000000});
    ASSERT_FALSE(pic.Empty());
    EXPECT_EQ(pic.X, 19);
    EXPECT_EQ(pic.Width, 12);
    EXPECT_EQ(pic.Y, 10); // 11 down to an even row
    EXPECT_EQ(pic.Height, 8);
    auto at = [&](int x, int y) { return int(pic.Indices[size_t(y - pic.Y) * size_t(pic.Width) + size_t(x - pic.X)]); };
    EXPECT_EQ(at(19, 10), 0);
    EXPECT_EQ(at(19, 11), 2);
    EXPECT_EQ(at(25, 14), 1);
    EXPECT_EQ(at(21, 13), 3);
    EXPECT_EQ(pic.Colours[0] >> 24, 0u);
    EXPECT_EQ(pic.Colours[1], 0xffffffffu);
    EXPECT_EQ(pic.Colours[2], 0xff000000u);

    EXPECT_TRUE(ReduceToFourColours(TSubpictureCanvas(64, 32), {}).Empty());
}

namespace {

// A subpicture as the disc shows it.
struct TShown {
    double Start = 0, End = 0; // seconds after the title's first picture
    int X = 0, Y = 0, Width = 0, Height = 0;
};

struct TDiscSubpictures {
    std::map<int, std::vector<TShown>> ByStream; // by stream id, 0x20 first
    QImage Screenshot;                            // the first picture of the first stream over its frame
};

// The title's palette as the player has it: YCrCb from the program chain, as RGB text for the
// dvdsub decoder.
std::string TitlePalette(const std::string& AFolder, uint32_t& AFirst, uint32_t& ASecond) {
    std::unique_ptr<dvd_reader_t, void (*)(dvd_reader_t*)> dvd(DVDOpen(AFolder.c_str()), DVDClose);
    if (!dvd)
        return {};
    std::unique_ptr<ifo_handle_t, void (*)(ifo_handle_t*)> ifo(ifoOpen(dvd.get(), 1), ifoClose);
    if (!ifo || !ifo->vts_pgcit || ifo->vts_pgcit->nr_of_pgci_srp < 1)
        return {};
    const pgc_t* pgc = ifo->vts_pgcit->pgci_srp[0].pgc;
    std::string text;
    for (int i = 0; i < 16; ++i) {
        const int y = (pgc->palette[i] >> 16) & 0xff, cr = (pgc->palette[i] >> 8) & 0xff, cb = pgc->palette[i] & 0xff;
        auto clip = [](double v) { return std::max(0, std::min(255, int(v + 0.5))); };
        const int r = clip(1.164 * (y - 16) + 1.596 * (cr - 128));
        const int g = clip(1.164 * (y - 16) - 0.813 * (cr - 128) - 0.391 * (cb - 128));
        const int b = clip(1.164 * (y - 16) + 2.018 * (cb - 128));
        char item[8];
        std::snprintf(item, sizeof item, "%02x%02x%02x", r, g, b);
        text += (i ? "," : "") + std::string(item);
        if (i < 2)
            (i == 0 ? AFirst : ASecond) = uint32_t(r << 16 | g << 8 | b);
    }
    return text;
}

QImage FrameAt(AVFormatContext* AInput, int AStream, double ASeconds) {
    const AVStream* st = AInput->streams[AStream];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> dec(avcodec_alloc_context3(codec),
                                                                     [](AVCodecContext* c) { avcodec_free_context(&c); });
    avcodec_parameters_to_context(dec.get(), st->codecpar);
    if (avcodec_open2(dec.get(), codec, nullptr) < 0)
        return {};
    av_seek_frame(AInput, -1, 0, AVSEEK_FLAG_BACKWARD);
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    while (av_read_frame(AInput, pkt.get()) >= 0) {
        const bool mine = pkt->stream_index == AStream;
        if (mine)
            avcodec_send_packet(dec.get(), pkt.get());
        av_packet_unref(pkt.get());
        while (mine && avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            if (frame->best_effort_timestamp * av_q2d(st->time_base) < ASeconds)
                continue;
            QImage picture(720, 576, QImage::Format_RGB32);
            SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), 720, 576,
                                             AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr);
            uint8_t* planes[1] = {picture.bits()};
            const int strides[1] = {int(picture.bytesPerLine())};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
            sws_freeContext(sws);
            return picture;
        }
    }
    return {};
}

TDiscSubpictures ReadSubpictures(const std::string& AFolder, const std::string& APalette) {
    TDiscSubpictures out;
    const std::string vob = AFolder + "/VIDEO_TS/VTS_01_1.VOB";
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, vob.c_str(), nullptr, nullptr) < 0)
        return out;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> ic(raw, [](AVFormatContext* c) { avformat_close_input(&c); });
    avformat_find_stream_info(ic.get(), nullptr);
    using TDecoder = std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)>;
    std::map<int, TDecoder> decoders;
    int video = -1;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVCodecParameters* par = ic->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO)
            video = int(i);
        if (par->codec_id != AV_CODEC_ID_DVD_SUBTITLE)
            continue;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        TDecoder dec(avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
        avcodec_parameters_to_context(dec.get(), par);
        AVDictionary* options = nullptr;
        av_dict_set(&options, "palette", APalette.c_str(), 0);
        avcodec_open2(dec.get(), codec, &options);
        av_dict_free(&options);
        decoders.emplace(int(i), std::move(dec));
    }
    double videoStart = -1;
    QImage first;
    TShown firstShown;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    while (av_read_frame(ic.get(), pkt.get()) >= 0) {
        const AVStream* st = ic->streams[pkt->stream_index];
        const int64_t stamp = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (pkt->stream_index == video && stamp != AV_NOPTS_VALUE)
            videoStart = videoStart < 0 ? stamp * av_q2d(st->time_base) : std::min(videoStart, stamp * av_q2d(st->time_base));
        const auto d = decoders.find(pkt->stream_index);
        AVSubtitle sub{};
        int got = 0;
        if (d != decoders.end() && avcodec_decode_subtitle2(d->second.get(), &sub, &got, pkt.get()) >= 0 && got) {
            for (unsigned r = 0; r < sub.num_rects; ++r) {
                const AVSubtitleRect* rect = sub.rects[r];
                const double at = stamp * av_q2d(st->time_base);
                const TShown shown{at + sub.start_display_time / 1000.0, at + sub.end_display_time / 1000.0,
                                   rect->x, rect->y, rect->w, rect->h};
                out.ByStream[st->id].push_back(shown);
                if (!first.isNull() || st->id != 0x20)
                    continue;
                firstShown = shown;
                first = QImage(rect->w, rect->h, QImage::Format_ARGB32);
                const auto* palette = reinterpret_cast<const uint32_t*>(rect->data[1]);
                for (int y = 0; y < rect->h; ++y)
                    for (int x = 0; x < rect->w; ++x)
                        first.setPixel(x, y, palette[rect->data[0][y * rect->linesize[0] + x]]);
            }
            avsubtitle_free(&sub);
        }
        av_packet_unref(pkt.get());
    }
    for (auto& [id, shown] : out.ByStream)
        for (auto& s : shown) {
            s.Start -= videoStart;
            s.End -= videoStart;
        }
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

// lsdvd -s: the languages of title 1's subpicture streams.
std::vector<std::string> SubpictureLanguages(const std::string& AFolder) {
    const auto read = test::RunCommand("lsdvd -s -t 1 " + test::ShellQuote(AFolder));
    static const std::regex subtitle(R"(Subtitle: \d+, Language: (\S*) )");
    std::vector<std::string> languages;
    for (auto it = std::sregex_iterator(read.Output.begin(), read.Output.end(), subtitle); it != std::sregex_iterator(); ++it)
        languages.push_back((*it)[1]);
    return languages;
}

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
    const auto run = test::ConvertDisc("-p pal-lp --chapters 0", {film}, out);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output.find("dvdauthor: WARN"), std::string::npos) << run.Output;
    EXPECT_EQ(SubpictureLanguages(out), (std::vector<std::string>{"en", "de", "es"}))
        << test::RunCommand("lsdvd -a -s " + test::ShellQuote(out)).Output;

    // The colours the authoring declared: transparent black first, the text's white second.
    uint32_t black = 0, white = 0;
    const std::string palette = TitlePalette(out, black, white);
    ASSERT_FALSE(palette.empty());
    EXPECT_LT(black & 0xff, 0x20u);
    EXPECT_GT(white & 0xff, 0xe0u);

    const TDiscSubpictures read = ReadSubpictures(out, palette);
    ASSERT_EQ(read.ByStream.size(), 3u);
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
            EXPECT_GT(s.Width, 20);
            EXPECT_GE(s.X, 72);
            EXPECT_LE(s.X + s.Width, 648);
            EXPECT_GE(s.Y, 288);
            EXPECT_LE(s.Y + s.Height, 519);
        }
    }
    ASSERT_FALSE(read.Screenshot.isNull());
    std::filesystem::create_directories(QM_SCREENSHOT_DIR);
    const std::string shot = std::string(QM_SCREENSHOT_DIR) + "/subtitle-over-frame.png";
    EXPECT_TRUE(read.Screenshot.save(QString::fromStdString(shot)));
}
