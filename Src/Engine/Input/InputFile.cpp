// Opening an input file: probe it, prepare its streams' decoders and copy the properties
// of its streams into the option set.
#include <cinttypes>
#include <memory>

#include "Engine/FFmpeg.h"
#include "Engine/Input/MediaFiles.h"
#include "Engine/Input/SilenceInput.h"
#include "Engine/Options/OptionContexts.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"
#include "Media/SourcePicture.h"

namespace qm {

// Resolves a forced codec name to its id. An empty name forces nothing and succeeds with
// AV_CODEC_ID_NONE. An unknown name, or one whose codec is of another media type, fails with
// FLastError set and AId left untouched.
bool TCustomFFmpeg::FindCodec(const std::string& AName, AVMediaType AType, bool AEncoder,
                              AVCodecID& AId) {
    if (AName.empty()) {
        AId = AV_CODEC_ID_NONE;
        return true;
    }
    const AVCodec* codec = AEncoder ? ff::avcodec_find_encoder_by_name(AName.c_str())
                                    : ff::avcodec_find_decoder_by_name(AName.c_str());
    const char* kind = AEncoder ? "encoder" : "decoder";
    if (!codec) {
        FLastError = Format("Unknown %s '%s'", kind, AName.c_str());
        return false;
    }
    if (codec->type != AType) {
        FLastError = Format("Invalid %s type '%s'", kind, AName.c_str());
        return false;
    }
    AId = codec->id;
    return true;
}

// Clears the options that apply to a single input file, so the next file does not inherit them.
// OpenInputFile calls this on success and on every failure path after its checks. InputStartTime
// is not cleared here; OpenInputFile clears it once it has seeked.
void TCustomFFmpeg::ResetPerFileOptions() {
    Options.InputFormat = nullptr;
    Options.OutputFormat = nullptr;
    Options.SilenceInput = false;
    Options.LoopInput = false;
    Options.VideoChannel = 0;
    Options.VideoCodecName.clear();
    Options.AudioCodecName.clear();
    Options.SubtitleCodecName.clear();
}

namespace {

// Returns nullptr for an empty name, meaning the stream's own decoder is used. OpenInputFile
// checks the same names with FindCodec before any stream is prepared.
const AVCodec* DecoderByName(const std::string& name) {
    return name.empty() ? nullptr : ff::avcodec_find_decoder_by_name(name.c_str());
}

// Input-side values of the option set for demuxers that cannot find them in the file
// (raw audio and video); a demuxer that has no such option leaves them unused.
TDictionaryPtr FormatParameters(const TOptionSet& o) {
    AVDictionary* dict = nullptr;
    ff::av_dict_set_int(&dict, "sample_rate", o.AudioSampleRate, 0);
    ff::av_dict_set_int(&dict, "channels", o.AudioChannels, 0);
    // The frame rate is passed only when both of its terms are positive.
    if (o.FrameRate.Num > 0 && o.FrameRate.Den > 0)
        ff::av_dict_set(&dict, "framerate",
                        Format("%d/%d", o.FrameRate.Num, o.FrameRate.Den).c_str(), 0);
    // The size given to the demuxer includes the padding. For example, 720x576 with 8 pixels
    // padded on the left and on the right gives a video_size of 736x576.
    const int width = o.FrameWidth + o.PadLeft + o.PadRight;
    const int height = o.FrameHeight + o.PadTop + o.PadBottom;
    if (width > 0 && height > 0)
        ff::av_dict_set(&dict, "video_size", Format("%dx%d", width, height).c_str(), 0);
    // A negative format means none was set. A format the library cannot name is also left out.
    if (o.FramePixelFormat >= 0) {
        if (const char* name =
                ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(o.FramePixelFormat)))
            ff::av_dict_set(&dict, "pixel_format", name, 0);
    }
    // Channel 0 is not passed.
    if (o.VideoChannel != 0)
        ff::av_dict_set_int(&dict, "channel", o.VideoChannel, 0);
    if (!o.VideoStandard.empty())
        ff::av_dict_set(&dict, "standard", o.VideoStandard.c_str(), 0);
    return TDictionaryPtr(dict);
}

} // namespace

int TCustomFFmpeg::OpenInputFormat(TInputFile& AFile, const AVCodecID (&ADecoderIds)[3]) {
    TFormatContextPtr prepared(ff::avformat_alloc_context());
    if (!prepared)
        throw FFmpegException("avformat_alloc_context failed");
    // The dictionary is taken out of its smart pointer so that the calls below can replace it
    // through its address. ownDict is given that address, not the value.
    AVDictionary* dict = FormatParameters(Options).release();
    const TDictionaryAtOwner ownDict(&dict);
    ApplyContextOptions(OptionContexts.get(), prepared.get(), &dict, AV_OPT_FLAG_DECODING_PARAM);
    prepared->video_codec_id = ADecoderIds[0];
    prepared->audio_codec_id = ADecoderIds[1];
    prepared->subtitle_codec_id = ADecoderIds[2];
    prepared->video_codec = DecoderByName(Options.VideoCodecName);
    prepared->audio_codec = DecoderByName(Options.AudioCodecName);
    prepared->subtitle_codec = DecoderByName(Options.SubtitleCodecName);
    // A nonblocking read returns EAGAIN instead of waiting for data.
    prepared->flags |= AVFMT_FLAG_NONBLOCK;
    // Silence comes from a generated I/O context that never ends. It must be set as pb before the
    // open so that the demuxer reads from it rather than from the file name.
    if (Options.SilenceInput) {
        AFile.GeneratorIO = NewSilenceIO();
        if (!AFile.GeneratorIO)
            throw FFmpegException("avio_alloc_context failed");
        AFile.Endless = true;
        prepared->pb = AFile.GeneratorIO.get();
        SetSilenceParameters(&dict);
    }
    // The prepared context is released into the open call, so it is not freed here whether the
    // open succeeds or fails. The open's result is returned, and a negative value is a library
    // error.
    return FRun.OpenTakingOptions(dict, [&](AVDictionary** AOptions) {
        return AFile.Input.Open(AFile.FileName, Options.InputFormat, AOptions, prepared.release());
    });
}

TCodecContextPtr TCustomFFmpeg::NewDecoder(const AVStream& AStream, const AVCodec* AForced) const {
    // A forced decoder takes precedence over the one for the stream's codec id. If neither exists,
    // the context has no codec, and OpenDecoders reports the decoder as not found.
    const AVCodec* codec = AForced ? AForced : ff::avcodec_find_decoder(AStream.codecpar->codec_id);
    TCodecContextPtr ctx(ff::avcodec_alloc_context3(codec));
    if (!ctx || ff::avcodec_parameters_to_context(ctx.get(), AStream.codecpar) < 0)
        throw FFmpegException("Could not allocate a decoder for stream #" +
                              std::to_string(InputFiles.size()) + "." +
                              std::to_string(AStream.index));
    // The packet time base lets the decoder express its frame times in the stream's own time base.
    ctx->pkt_timebase = AStream.time_base;
    ctx->thread_count = Options.ThreadCount;
    return ctx;
}

void TCustomFFmpeg::TakeVideoProperties(const AVStream& AStream) {
    const AVCodecParameters* par = AStream.codecpar;
    Options.FrameHeight = par->height;
    Options.FrameWidth = par->width;
    // The stream's sample aspect ratio takes precedence over the one the codec parameters carry.
    const AVRational sar =
        AStream.sample_aspect_ratio.num ? AStream.sample_aspect_ratio : par->sample_aspect_ratio;
    double aspect = sar.den ? RationalToDouble(sar) : 0.0;
    // The display aspect is width times SAR over height. For example, 720x576 at SAR 16/15 gives
    // 720*1.0667/576 = 1.333. Without a SAR it is width over height, and with neither a size nor a
    // SAR it falls back to 4/3.
    if (par->width * par->height != 0)
        aspect = aspect == 0 ? double(par->width) / par->height : par->width * aspect / par->height;
    else if (aspect == 0)
        aspect = 4.0 / 3.0;
    // A picture its display matrix turns a quarter is shown, and so converted, on its side.
    if (StreamOrientation(AStream).SwapsSides()) {
        // A 1920x1080 picture at 16/9 that is turned a quarter becomes 1080x1920 at 9/16.
        std::swap(Options.FrameWidth, Options.FrameHeight);
        aspect = 1 / aspect;
    }
    Options.FrameAspectRatio = static_cast<float>(aspect);
    // No format (negative) is stored as 0, which is AV_PIX_FMT_YUV420P.
    Options.FramePixelFormat = par->format < 0 ? 0 : par->format;
    const AVRational rate = AStream.r_frame_rate;
    const AVRational codecBase = ff::av_stream_get_codec_timebase(&AStream);
    // The codec time base is compared as the inverse of the container rate. A mismatch is only
    // logged; the container's r_frame_rate is the rate that gets kept.
    if ((codecBase.den != rate.num || codecBase.num != rate.den) && Options.Verbosity >= 0 &&
        codecBase.num != 0 && rate.den != 0)
        LogF(this, llInfo,
             "Seems stream %d codec frame rate differs from container frame rate: "
             "%2.2f (%d/%d) -> %2.2f (%d/%d)",
             AStream.index, double(codecBase.den) / codecBase.num, codecBase.den, codecBase.num,
             RationalToDouble(rate), rate.num, rate.den);
    Options.FrameRate = {rate.num, rate.den};
}

// Makes a decoder context for each audio, video or subtitle stream and applies the user's options
// for its kind. Audio and video also copy their properties into Options, so with several streams
// of one kind the last stream's values remain. One InputCodecs entry is pushed per stream, except
// for data streams.
void TCustomFFmpeg::PrepareInputStream(TInputFile& AFile, AVStream& AStream) {
    const AVCodecParameters* par = AStream.codecpar;
    auto& decoder = AFile.Decoders[static_cast<size_t>(AStream.index)];
    switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
        const AVCodec* forced = DecoderByName(Options.AudioCodecName);
        decoder = NewDecoder(AStream, forced);
        ApplyContextOptions(OptionContexts.get(), decoder.get(), AVMEDIA_TYPE_AUDIO,
                            AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
        // A channel mask exists only for the native order; any other order stores a layout of 0.
        Options.ChannelLayout = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE
                                    ? static_cast<int64_t>(par->ch_layout.u.mask)
                                    : 0;
        Options.AudioChannels = par->ch_layout.nb_channels;
        Options.AudioSampleRate = par->sample_rate;
        Options.AudioSampleFormat = par->format;
        InputCodecs.push_back(forced);
        // A discarded stream's packets are dropped by the demuxer and again by RoutePacket.
        if (Options.AudioDisable)
            AStream.discard = AVDISCARD_ALL;
        break;
    }
    case AVMEDIA_TYPE_VIDEO: {
        const AVCodec* forced = DecoderByName(Options.VideoCodecName);
        decoder = NewDecoder(AStream, forced);
        ApplyContextOptions(OptionContexts.get(), decoder.get(), AVMEDIA_TYPE_VIDEO,
                            AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
        TakeVideoProperties(AStream);
        InputCodecs.push_back(forced);
        if (Options.VideoDisable)
            AStream.discard = AVDISCARD_ALL;
        else if (Options.VideoDiscard != 0)
            AStream.discard = static_cast<AVDiscard>(Options.VideoDiscard);
        break;
    }
    // Data streams get neither a decoder nor an InputCodecs entry.
    case AVMEDIA_TYPE_DATA:
        break;
    case AVMEDIA_TYPE_SUBTITLE: {
        const AVCodec* forced = DecoderByName(Options.SubtitleCodecName);
        decoder = NewDecoder(AStream, forced);
        InputCodecs.push_back(forced);
        if (Options.SubtitleDisable)
            AStream.discard = AVDISCARD_ALL;
        break;
    }
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_UNKNOWN:
        InputCodecs.push_back(nullptr);
        break;
    default:
        throw FFmpegException("invalid codec_type");
    }
}

// Checks run in this order: file count, then forced decoders, then the open, program selection,
// stream info, seeking and stream preparation. On any failure the function returns false with
// FLastError set, and per-file options are reset either way.
bool TCustomFFmpeg::OpenInputFile(const std::string& AFileName) {
    auto failure = [this] {
        ResetPerFileOptions();
        return false;
    };
    if (FInputFileCount >= MaxFiles) {
        FLastError =
            Format("%s: no more than %d input files can be opened", AFileName.c_str(), MaxFiles);
        return failure();
    }
    // Forced decoders: they must exist and be of the right kind.
    AVCodecID ids[3];
    if (!FindCodec(Options.VideoCodecName, AVMEDIA_TYPE_VIDEO, false, ids[0]) ||
        !FindCodec(Options.AudioCodecName, AVMEDIA_TYPE_AUDIO, false, ids[1]) ||
        !FindCodec(Options.SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, false, ids[2]))
        return failure();
    // pgmyuv compatibility overrides whatever video decoder was forced.
    if (Options.PgmyuvCompat)
        ids[0] = AV_CODEC_ID_PGMYUV;
    auto file = std::make_unique<TInputFile>();
    file->FileName = AFileName;
    if (const int opened = OpenInputFormat(*file, ids); opened < 0) {
        FLastError = OpenErrorMessage(AFileName, opened, Options.InputFormat != nullptr);
        return failure();
    }
    AVFormatContext* ic = file->Input.Get();

    // Only the selected program's streams remain; every other program is discarded.
    if (Options.ProgramId != 0) {
        for (unsigned i = 0; i < ic->nb_programs; ++i)
            if (ic->programs[i]->id != Options.ProgramId)
                ic->programs[i]->discard = AVDISCARD_ALL;
    }

    int infoResult;
    {
        // Finding stream info opens decoders, so it is done under the codec lock.
        std::lock_guard lock(CodecLock());
        infoResult = ff::avformat_find_stream_info(ic, nullptr);
    }
    // Also when the log is quiet: an input without its codec parameters cannot be converted.
    if (infoResult < 0) {
        FLastError = WithLibraryReason(
            Format("%s: could not find codec parameters", AFileName.c_str()), infoResult);
        Log(this, llVerbose, FLastError);
        return failure();
    }

    // The seek target is the start time added to the file's own start. For example, a start time
    // of 10 s on a file starting at 1.4 s seeks to 11.4 s, in microseconds. InputStartTime is then
    // cleared, so PassesStartTime goes by the file's SeekTime instead.
    int64_t timestamp = Options.InputStartTime;
    if (ic->start_time != AV_NOPTS_VALUE)
        timestamp += ic->start_time;
    if (Options.InputStartTime != 0) {
        ff::av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD);
        Options.InputStartTime = 0;
        file->SeekTime = timestamp;
    }

    // Decoders is indexed by stream index. Data, attachment and unknown streams keep empty
    // entries.
    file->Decoders.resize(ic->nb_streams);
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        PrepareInputStream(*file, *ic->streams[i]);

    // The total output duration in milliseconds is the longest of all the inputs.
    if (ic->duration != AV_NOPTS_VALUE && ic->duration / 1000 > FTotalOutputDuration)
        FTotalOutputDuration = static_cast<int32_t>(ic->duration / 1000);

    // Unless timestamps are copied, the offset subtracts the start, so output times begin near
    // zero. For example, a file starting at 1.4 s with no start time and no user offset gets an
    // offset of -1.4 s.
    InputTsOffsets[static_cast<size_t>(FInputFileCount)] =
        Options.CopyTimestamps ? Options.InputTsOffset : Options.InputTsOffset - timestamp;
    if (Options.Verbosity >= 0)
        ff::av_dump_format(ic, FInputFileCount, EncodeFileName(AFileName).c_str(), 0);
    file->Loop = Options.LoopInput;
    InputFiles.push_back(std::move(file));
    // The file count is kept equal to InputFiles.size(); MaxFiles is checked against it.
    FInputFileCount = static_cast<int>(InputFiles.size());
    ResetPerFileOptions();
    return true;
}

} // namespace qm
