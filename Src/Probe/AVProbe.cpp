/*
 * Implements the probe by opening a file into a local TFormatInput, or taking a caller's context,
 * then answering questions straight from the resulting AVFormatContext. LoadFile checks the
 * libraries and closes the previous file first. It records each stream's header picture size, runs
 * avformat_find_stream_info under CodecLock, and only on success moves the input into FInput and
 * points FContext at it. CountStreams runs after every open, attach and close, so its counters are
 * -1 exactly while FContext is null. The getters read FContext; GetFileStreamInfo and FileSize
 * report "file not loaded." when it is null.
 */
#include "AVProbe.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "Entries/MediaEntries.h"
#include "Entries/MediaPtr.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"
#include "Media/PictureCheck.h"
#include <sys/stat.h>

namespace qm {

namespace {

constexpr char NotLoadedText[] = "file not loaded.";

int64_t NoValueAsMinusOne(int64_t AValue) {
    return AValue == AV_NOPTS_VALUE ? -1 : AValue;
}

// The leading decimal number of a tag ("2009-05-01" gives 2009, "3/12" gives 3), else 0.
int32_t LeadingNumber(const std::string& AText) {
    if (AText.empty())
        return 0;
    // strtoll sets errno only on overflow, so it is cleared first; no digits ("abc") leaves end at
    // the start and gives 0, and the clamp turns "9999999999" into INT32_MAX.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(AText.c_str(), &end, 10);
    if (end == AText.c_str() || errno == ERANGE)
        return 0;
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// Why no decoder of the libraries opens on APar, "" when one does: an unknown format, no
// decoder for the codec, or parameters it refuses (no channels, missing setup data).
std::string DecodeProblem(const AVCodecParameters& APar) {
    if (APar.codec_id == AV_CODEC_ID_NONE)
        return "its format is not known";
    const AVCodec* codec = ff::avcodec_find_decoder(APar.codec_id);
    if (!codec)
        return std::string("there is no decoder for ") + ff::avcodec_get_name(APar.codec_id);
    // The decoder is tried for real: a refusal from either avcodec_parameters_to_context or
    // avcodec_open2 is reported with the library's reason.
    TCodecContextPtr context(ff::avcodec_alloc_context3(codec));
    if (!context)
        return WithLibraryReason("its decoder cannot be set up", AVERROR(ENOMEM));
    int error = ff::avcodec_parameters_to_context(context.get(), &APar);
    if (error >= 0)
        error = ff::avcodec_open2(context.get(), codec, nullptr);
    return error < 0 ? WithLibraryReason("its decoder does not open", error) : std::string();
}

// Seconds since 1970 of a "creation_time" tag, else 0.
int64_t CreationSeconds(const std::string& AText) {
    int64_t us = 0;
    // The 0 makes av_parse_time read a date rather than a duration; rounding example: 1500000 us
    // gives 1, -1500000 us gives -((1500000 + 999999) / 1000000) = -2.
    if (AText.empty() || ff::av_parse_time(&us, AText.c_str(), 0) < 0)
        return 0;
    // Whole seconds, rounded down also before 1970.
    return us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
}

} // namespace

TCustomAVProbe::TCustomAVProbe() = default;

TCustomAVProbe::~TCustomAVProbe() {
    CloseContext();
}

bool TCustomAVProbe::CheckLibraries() {
    static constexpr struct {
        TLibraryKind Kind;
        const char* Message;
    } required[] = {{lkAVCodec, "LibAVCodec not loaded."},
                    {lkAVFormat, "LibAVFormat not loaded."},
                    {lkAVUtil, "LibAVUtil not loaded."},
                    {lkSwScale, "LibSwScale not loaded."}};
    // Checked in this order, so the message names the first missing library; true is returned only
    // when all four are loaded.
    for (const auto& r : required)
        if (!GlobalLoader.LibraryLoaded(r.Kind))
            throw std::runtime_error(r.Message);
    return true;
}

bool TCustomAVProbe::LoadFile(const std::string& AFileName, const std::string& AFormatName) {
    // Thrown before Close, so a missing library leaves any previously loaded file open and
    // unchanged.
    CheckLibraries();
    Close();

    const AVInputFormat* format = nullptr;
    if (!AFormatName.empty()) {
        format = ff::av_find_input_format(AFormatName.c_str());
        if (!format) {
            FLastError = Format("Unknown input format: %s", AFormatName.c_str());
            return false;
        }
    }

    // The file is opened into a local and moved into FInput only on success; Close above has
    // already emptied the probe, so every failure leaves it closed.
    TFormatInput input;
    const int opened = input.Open(AFileName, format);
    if (opened < 0) {
        FLastError = OpenErrorMessage(AFileName, opened, format != nullptr);
        return false;
    }
    // One pair per stream, in stream order, so PictureProblem can index it by stream number;
    // streams that avformat_find_stream_info adds later have no entry.
    FHeaderSizes.clear();
    for (unsigned i = 0; i < input.Get()->nb_streams; ++i) {
        const AVCodecParameters* par = input.Get()->streams[i]->codecpar;
        FHeaderSizes.emplace_back(par->width, par->height);
    }
    int found;
    {
        // Finding the stream facts opens decoders.
        std::lock_guard lock(CodecLock());
        found = ff::avformat_find_stream_info(input.Get(), nullptr);
    }
    if (found < 0) {
        FLastError = Format("%s: could not find codec parameters", AFileName.c_str());
        return false; // input closes the file
    }

    // FContext is taken from FInput after the move, because the local no longer holds the context.
    FInput = std::move(input);
    FContext = FInput.Get();
    FOwnsContext = true;
    CountStreams();
    FFormatName = AFormatName;
    return true;
}

void TCustomAVProbe::AttachContext(AVFormatContext* AContext) {
    CheckLibraries();
    Close();
    // Passing nullptr detaches: CountStreams then leaves every count at -1.
    FOwnsContext = false;
    FContext = AContext;
    CountStreams();
}

void TCustomAVProbe::Close() {
    CloseContext();
}

// FLastError is left alone, so LoadFile's message set after its Close survives until the next
// failure.
void TCustomAVProbe::CloseContext() {
    FFormatName.clear();
    FHeaderSizes.clear();
    FContext = nullptr;
    FOwnsContext = false;
    FInput.Close();
    CountStreams();
}

void TCustomAVProbe::CountStreams() {
    // All -1 means no file; with a context the kind counts start at 0 while a missing first index
    // stays -1.
    FStreamCount = FProgramCount = -1;
    FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
    FFirstAudioStream = FFirstVideoStream = FFirstSubtitleStream = -1;
    if (!FContext)
        return;
    FStreamCount = static_cast<int32_t>(FContext->nb_streams);
    FProgramCount = static_cast<int32_t>(FContext->nb_programs);
    FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
    for (int32_t i = 0; i < FStreamCount; ++i) {
        // Only the first match sets AFirst; for streams video, audio, video this gives video count
        // 2, first video 0, first audio 1, subtitle count 0 and first subtitle -1.
        auto count = [i](int32_t& ACount, int32_t& AFirst) {
            ++ACount;
            if (AFirst < 0)
                AFirst = i;
        };
        switch (FContext->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            count(FVideoStreamCount, FFirstVideoStream);
            break;
        case AVMEDIA_TYPE_AUDIO:
            count(FAudioStreamCount, FFirstAudioStream);
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            count(FSubtitleStreamCount, FFirstSubtitleStream);
            break;
        default:
            break;
        }
    }
}

void TCustomAVProbe::NotLoaded() {
    ff::av_log(nullptr, AV_LOG_WARNING, "%s\n", NotLoadedText);
    FLastError = NotLoadedText;
}

void TCustomAVProbe::GetFileStreamInfo(TFileStreamInfo& AInfo) {
    // Reset first, so the no-file path returns the -1 and empty defaults.
    AInfo = TFileStreamInfo{};
    if (!FContext) {
        NotLoaded();
        return;
    }
    AInfo.StartTime = NoValueAsMinusOne(FContext->start_time);
    AInfo.Duration = NoValueAsMinusOne(FContext->duration);
    // A negative (unknown) container rate becomes 0, and a rate above INT32_MAX saturates instead
    // of wrapping.
    AInfo.BitRate = static_cast<int32_t>(std::clamp<int64_t>(FContext->bit_rate, 0, INT32_MAX));
    AInfo.Timestamp = CreationSeconds(Metadata("creation_time"));
    AInfo.Year = LeadingNumber(Metadata("date"));
    AInfo.Track = LeadingNumber(Metadata("track"));
    AInfo.Title = Metadata("title");
    AInfo.Author = Metadata("author");
    if (AInfo.Author.empty())
        AInfo.Author = Metadata("artist");
    AInfo.Copyright = Metadata("copyright");
    AInfo.Comment = Metadata("comment");
    AInfo.Album = Metadata("album");
    AInfo.Genre = Metadata("genre");
}

bool TCustomAVProbe::GetStreamFacts(int32_t AIndex, TStreamFacts& AFacts) const {
    // Checked against FStreamCount, which is -1 without a file, so every index fails then and
    // AFacts stays untouched.
    if (!FContext || AIndex < 0 || AIndex >= FStreamCount)
        return false;
    AVStream* st = FContext->streams[AIndex];
    const AVCodecParameters* par = st->codecpar;
    TStreamFacts facts;
    facts.Index = AIndex;
    facts.MediaType = par->codec_type;
    facts.CodecName = ff::avcodec_get_name(par->codec_id);
    facts.BitRate = std::max<int64_t>(par->bit_rate, 0);
    facts.Language = MetadataValue(st->metadata, "language", "");
    facts.Default = (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
    facts.Forced = (st->disposition & AV_DISPOSITION_FORCED) != 0;
    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        facts.Width = par->width;
        facts.Height = par->height;
        facts.FrameRate = ff::av_guess_frame_rate(FContext, st, nullptr);
        // The stream's own aspect is preferred, and the codec parameters' aspect is used only when
        // the stream's numerator is 0.
        facts.SampleAspect =
            st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
        // A guessed rate or aspect with a zero denominator is normalised to 0/1, the documented
        // unknown value.
        if (facts.FrameRate.den == 0)
            facts.FrameRate = {0, 1};
        if (facts.SampleAspect.num == 0 || facts.SampleAspect.den == 0)
            facts.SampleAspect = {0, 1};
        facts.Orientation = StreamOrientation(*st);
        // When Orientation.SwapsSides(), a stored 1920x1080 picture gives DisplayWidth 1080 and
        // DisplayHeight 1920.
        facts.DisplayWidth = facts.Orientation.SwapsSides() ? par->height : par->width;
        facts.DisplayHeight = facts.Orientation.SwapsSides() ? par->width : par->height;
        facts.DynamicRange = DynamicRangeText(*st);
        // Pictures are judged by size and sound by a trial decoder open; subtitle and other
        // streams keep an empty DecodeProblem.
        facts.DecodeProblem = PictureProblem(AIndex);
        break;
    case AVMEDIA_TYPE_AUDIO:
        facts.SampleRate = par->sample_rate;
        facts.Channels = par->ch_layout.nb_channels;
        facts.DecodeProblem = DecodeProblem(*par);
        break;
    default:
        break;
    }
    AFacts = std::move(facts);
    return true;
}

std::string TCustomAVProbe::PictureProblem(int32_t AIndex) const {
    // Expects a valid index into a loaded context; GetStreamFacts checks both before calling.
    const AVCodecParameters* par = FContext->streams[AIndex]->codecpar;
    int width = par->width, height = par->height;
    if (width <= 0 || height <= 0) {
        // Attached contexts have no header sizes, so the bounds check keeps those on the context's
        // own size.
        if (static_cast<size_t>(AIndex) < FHeaderSizes.size())
            std::tie(width, height) = FHeaderSizes[static_cast<size_t>(AIndex)];
        if (width <= 0 || height <= 0)
            return "the size of its picture cannot be read";
    }
    if (!PictureSizeUsable(width, height))
        return Format("its picture of %dx%d pixels is larger than the media libraries can decode",
                      width, height);
    // Even when the header size passes, a context that lost its size still reports it unreadable;
    // the header size only lets a too-large picture be named with its pixels.
    return par->width > 0 && par->height > 0 ? std::string()
                                             : "the size of its picture cannot be read";
}

int64_t TCustomAVProbe::FileSize() {
    if (!FContext) {
        NotLoaded();
        return -1;
    }
    // The player's context may have no byte stream of its own.
    const int64_t size = FContext->pb ? ff::avio_size(FContext->pb) : 0;
    // Only a positive size is trusted; 0 or an error code from avio_size falls through to the file
    // on disk.
    if (size > 0)
        return size;
    const std::string path = DecodeFileName(FContext->url);
    struct stat st {};
    // A failed stat or a directory falls through to 0, the unknown size.
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return static_cast<int64_t>(st.st_size);
    // avio_size answers an error code where the container knows no size.
    return 0;
}

std::string TCustomAVProbe::Metadata(const std::string& AKey) const {
    return FContext ? MetadataValue(FContext->metadata, AKey, "") : std::string();
}

std::string TCustomAVProbe::ContainerName() const {
    // Contexts without an input format, such as attached output contexts, give empty names instead
    // of dereferencing null.
    return FContext && FContext->iformat ? FContext->iformat->name : "";
}

std::string TCustomAVProbe::ContainerLongName() const {
    return FContext && FContext->iformat && FContext->iformat->long_name
               ? FContext->iformat->long_name
               : "";
}

} // namespace qm
