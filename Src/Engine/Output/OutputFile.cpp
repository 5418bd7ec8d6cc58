// Creating an output file and its streams from the output side of the option set.
#include <algorithm>
#include <cctype>
#include <ctime>
#include <utility>

#include "Engine/FFmpeg.h"
#include "Engine/Input/MediaFiles.h"
#include "Engine/Options/OptionContexts.h"
#include "Engine/Output/KeyFrameTimes.h"
#include "Engine/TranscodeTime.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"
#include <sys/stat.h>

namespace qm {

namespace {

// The recorded options of AType for the encoder of AStream: the general ones set on its
// context, the private ones kept for avcodec_open2.
void ApplyEncoderOptions(const TOptionContexts* AContexts, TOutputStreamSetup& AStream,
                         AVMediaType AType, int ATypeFlag) {
    // Private options are collected here while the general ones are set straight on the codec
    // context.
    AVDictionary* privateOptions = nullptr;
    const TDictionaryAtOwner owned(&privateOptions);
    ApplyContextOptions(AContexts, AStream.Codec.get(), AType,
                        ATypeFlag | AV_OPT_FLAG_ENCODING_PARAM, &privateOptions);
    // std::exchange hands the dictionary to EncoderOptions and leaves the local pointer null, so
    // the guard that holds its address has nothing left to act on.
    AStream.EncoderOptions.reset(std::exchange(privateOptions, nullptr));
}

// True when the filter description names a filter that changes the frame size.
bool NamesResizingFilter(const std::string& filters) {
    // Lowercases the text, splits it at commas and compares the part before any '=' with four
    // filter names. For example, "Scale=640:480,hflip" gives "scale" and returns true; an empty
    // text returns false.
    std::string lower = filters;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    size_t start = 0;
    while (start <= lower.size() && !lower.empty()) {
        size_t comma = lower.find(',', start);
        std::string piece =
            lower.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::string name = piece.substr(0, piece.find('='));
        if (name == "crop" || name == "rotate" || name == "scale" || name == "transpose")
            return true;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return false;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // Device and inode are compared, so two spellings of one path match. If either path cannot be
    // stat'ed, for example an output not yet created, the answer is false.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

AVRational AspectToSampleAspect(float aspect, int width, int height) {
    // The sample aspect is the display aspect times height over width. For 16/9 at 720×576 that is
    // about 1.422, roughly 64/45. A zero-sized frame is treated as 4:3.
    const double sar =
        width * height != 0 ? double(aspect) * height / width : double(aspect) * 3.0 / 4.0;
    return DoubleToRational(sar, 255);
}

template <typename T, typename End> bool InList(const T* list, T value, End end) {
    // Walks until the end sentinel; a null list contains nothing.
    for (; list && *list != end; ++list)
        if (*list == value)
            return true;
    return false;
}

} // namespace

void TCustomFFmpeg::CheckInputMediaTypes(bool AFirstOnly, bool& AHasVideo, bool& AHasAudio,
                                         bool& AHasSubtitle) {
    AHasVideo = AHasAudio = AHasSubtitle = false;
    // A join looks only at the first input. The min keeps the count at 0 when there are no inputs.
    const size_t count = AFirstOnly ? std::min<size_t>(1, InputFiles.size()) : InputFiles.size();
    for (size_t f = 0; f < count; ++f) {
        AVFormatContext* ic = InputFiles[f]->Input.Get();
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            switch (ic->streams[i]->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                AHasVideo = true;
                break;
            case AVMEDIA_TYPE_AUDIO:
                AHasAudio = true;
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                AHasSubtitle = true;
                break;
            case AVMEDIA_TYPE_DATA:
            case AVMEDIA_TYPE_ATTACHMENT:
            case AVMEDIA_TYPE_UNKNOWN:
                break;
            default:
                // Any other media type throws; AddOutputStreams turns this into a returned
                // message.
                throw FFmpegException("invalid codec_type of input file");
            }
        }
    }
}

std::string TCustomFFmpeg::RefusedOutput(const std::string& AFileName) const {
    const auto& o = Options;
    // After a join has filled OutputFiles with one file, further outputs are refused.
    if (FJoinMode)
        return "Cannot join more than one output file.";
    if (!o.VideoFilters.empty() && o.CropLeft + o.CropRight + o.CropTop + o.CropBottom != 0)
        return "Cannot enable crop options and filters at the same time.";
    // Padding is refused when the filter chain names one of the size-changing filters that
    // NamesResizingFilter checks.
    if (o.PadLeft + o.PadRight + o.PadTop + o.PadBottom != 0 && NamesResizingFilter(o.VideoFilters))
        return "Cannot enable pad options and the filters which resize frame at the same "
               "time. (crop, rotate, scale, transpose, etc.)";
    if (FOutputFileCount >= MaxFiles)
        return Format("%s: no more than %d output files can be created", AFileName.c_str(),
                      MaxFiles);
    // Writing over one of our own inputs would destroy it before it is read.
    for (const auto& input : InputFiles)
        if (SameFile(AFileName, input->FileName))
            return Format("'%s' is also an input file; choose another name for the output",
                          AFileName.c_str());
    return {};
}

std::string TCustomFFmpeg::AddOutputStreams(TOutputFile& AFile, bool AJoin) {
    const auto& o = Options;
    const AVOutputFormat* format = AFile.Output->oformat;
    // A kind of stream is wanted when the container has a default codec for it, or a copy or a
    // codec name was asked for.
    bool useVideo =
        format->video_codec != AV_CODEC_ID_NONE || o.VideoStreamCopy || !o.VideoCodecName.empty();
    bool useAudio =
        format->audio_codec != AV_CODEC_ID_NONE || o.AudioStreamCopy || !o.AudioCodecName.empty();
    bool useSubtitle = format->subtitle_codec != AV_CODEC_ID_NONE || o.SubtitleStreamCopy ||
                       !o.SubtitleCodecName.empty();
    // With inputs open, a kind is also dropped when no considered input holds a stream of it.
    if (FInputFileCount > 0) {
        bool hasVideo, hasAudio, hasSubtitle;
        try {
            CheckInputMediaTypes(AJoin, hasVideo, hasAudio, hasSubtitle);
        } catch (const std::exception& e) {
            return Format("check_audio_video_sub_inputs fail: %s", e.what());
        }
        useVideo = useVideo && hasVideo;
        useAudio = useAudio && hasAudio;
        useSubtitle = useSubtitle && hasSubtitle;
    }
    useAudio = useAudio && !o.AudioDisable;
    useVideo = useVideo && !o.VideoDisable;
    useSubtitle = useSubtitle && !o.SubtitleDisable;
    // The disable flags belong to this output, also where they kept a stream out.
    Options.VideoDisable = Options.AudioDisable = Options.SubtitleDisable = false;

    // The table creates streams in the order video, audio, subtitle, so the stream indexes follow
    // that order. The first failure returns its message, and streams already made stay in the
    // file.
    struct {
        bool Use;
        void (TCustomFFmpeg::*Create)(TOutputFile&);
        const char* Message;
    } kinds[] = {{useVideo, &TCustomFFmpeg::NewVideoStream, "new_video_stream fail: %s"},
                 {useAudio, &TCustomFFmpeg::NewAudioStream, "new_audio_stream fail: %s"},
                 {useSubtitle, &TCustomFFmpeg::NewSubtitleStream, "new_subtitle_stream fail: %s"}};
    for (const auto& k : kinds) {
        if (!k.Use)
            continue;
        try {
            (this->*k.Create)(AFile);
        } catch (const std::exception& e) {
            return Format(k.Message, e.what());
        }
    }
    return {};
}

void TCustomFFmpeg::TakeOutputMetadata(AVFormatContext& AOutput) {
    // A non-zero RecordingTimestamp counts seconds since the epoch. It is written as UTC with zero
    // microseconds, for example 1700000000 becomes 2023-11-14T22:13:20.000000Z.
    if (Options.RecordingTimestamp != 0) {
        const std::time_t t = static_cast<std::time_t>(Options.RecordingTimestamp);
        std::tm utc{};
        gmtime_r(&t, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
        ff::av_dict_set(&AOutput.metadata, "creation_time", text, 0);
    }
    // The pairs are applied from the last one added to the first.
    while (!Options.Metadata.empty()) {
        const auto& [key, value] = Options.Metadata.back();
        ff::av_dict_set(&AOutput.metadata, key.c_str(), value.c_str(), 0);
        Options.Metadata.pop_back();
    }
}

TDictionaryPtr TCustomFFmpeg::MuxerOptionsFor(AVFormatContext& AOutput) {
    const auto& o = Options;
    const AVOutputFormat* format = AOutput.oformat;
    // MuxMaxDelay is in seconds and the context counts microseconds, so 0.7 gives 700000.
    AOutput.max_delay = static_cast<int>(o.MuxMaxDelay * 1000000);
    AOutput.flags |= AVFMT_FLAG_NONBLOCK;
    AVDictionary* muxer = nullptr;
    const TDictionaryAtOwner owned(&muxer);
    // The preload is a private option of the MPEG muxers; others ignore it.
    ff::av_dict_set_int(&muxer, "preload", static_cast<int64_t>(o.MuxPreload * 1000000), 0);
    // "loop_output": how often an animation plays again (-1 once, 0 for ever), for the
    // muxers that store it.
    if (format->priv_class && ff::av_opt_find(const_cast<const AVClass**>(&format->priv_class),
                                              "loop", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
        ff::av_dict_set_int(&muxer, "loop", o.LoopOutput, 0);
    // Recorded muxer options are applied after preload and loop.
    ApplyContextOptions(OptionContexts.get(), &AOutput, &muxer, AV_OPT_FLAG_ENCODING_PARAM);
    // The dictionary is handed to the caller, who passes it on when writing the header.
    return TDictionaryPtr(std::exchange(muxer, nullptr));
}

void TCustomFFmpeg::JoinInputsInto(const std::shared_ptr<TOutputFile>& AFile) {
    FJoinMode = true;
    int64_t total = 0;
    for (const auto& input : InputFiles)
        if (input->Input->duration != AV_NOPTS_VALUE)
            total += input->Input->duration / 1000;
    // A total of 0 means no known length and is stored as -1.
    FTotalOutputDuration = total == 0 ? -1 : static_cast<int32_t>(total);
    // The same file is added once for each further input, within MaxFiles, so OutputFiles then has
    // one entry per input.
    for (int i = 1; i < FInputFileCount && FOutputFileCount < MaxFiles; ++i)
        OutputFiles.push_back(AFile);
    FOutputFileCount = static_cast<int>(OutputFiles.size());
}

int TCustomFFmpeg::OpenOutputFile(const std::string& AFileName, bool AJoin) {
    // On failure, the format choices are cleared so the next output does not inherit them, and -1
    // is returned.
    auto failure = [this](const std::string& message) {
        FLastError = message;
        Options.OutputFormat = nullptr;
        Options.InputFormat = nullptr;
        return -1;
    };
    if (const std::string refused = RefusedOutput(AFileName); !refused.empty())
        return failure(refused);
    FFiltersActive = !Options.VideoFilters.empty();

    const std::string encoded = EncodeFileName(AFileName);
    // With no format given, it is guessed from the file name's extension.
    if (!Options.OutputFormat)
        Options.OutputFormat = ff::av_guess_format(nullptr, encoded.c_str(), nullptr);
    if (!Options.OutputFormat)
        return failure(
            Format("Unable to find a suitable output format for '%s'", AFileName.c_str()));
    const AVOutputFormat* format = Options.OutputFormat;

    auto file = std::make_shared<TOutputFile>();
    file->FileName = AFileName;
    // A failed allocation throws instead of returning -1.
    if (const int ret = file->Output.Create(AFileName, format->name); ret < 0)
        throw FFmpegException(WithLibraryReason("avformat_alloc_context failed", ret));
    AVFormatContext* oc = file->Output.Get();
    oc->oformat = format;
    if (const std::string failed = AddOutputStreams(*file, AJoin); !failed.empty())
        return failure(failed);
    TakeOutputMetadata(*oc);

    // Formats that write numbered files need a number pattern in the name; otherwise the call
    // fails with EDOM.
    if ((format->flags & AVFMT_NEEDNUMBER) && !ff::av_filename_number_test(oc->url))
        return failure(OpenErrorMessage(AFileName, AVERROR(EDOM)));
    // The file is opened only after its streams and metadata are set up, so a refused setup leaves
    // no file behind.
    if (const int ret = file->Output.OpenIO(); ret < 0)
        return failure(WithLibraryReason(Format("Could not open '%s'", AFileName.c_str()), ret));
    file->MuxerOptions = MuxerOptionsFor(*oc);

    OutputFiles.push_back(file);
    FOutputFileCount = static_cast<int>(OutputFiles.size());
    if (AJoin && FInputFileCount > 1)
        JoinInputsInto(file);
    // The formats apply to one output only and are cleared once it is open.
    Options.OutputFormat = nullptr;
    Options.InputFormat = nullptr;
    // On success this is the count of outputs, which is at least 1.
    return FOutputFileCount;
}

void TCustomFFmpeg::RefuseCopyAtOtherSpeed() const {
    // A copied stream keeps its own times: it would run apart from the sped-up ones.
    if (Options.SpeedFactor != 1.0)
        throw FFmpegException(
            "A copied stream cannot be played at another speed (speed_factor); encode it");
}

TOutputStreamSetup& TCustomFFmpeg::AddOutputStream(TOutputFile& AFile, const AVCodec* AEncoder,
                                                   AVMediaType AType,
                                                   const TBitstreamFilterList& AFilters,
                                                   uint32_t ACodecTag) {
    AVStream* st = ff::avformat_new_stream(AFile.Output.Get(), nullptr);
    if (!st)
        throw FFmpegException("Could not alloc stream");
    // The stream id equals its index in the file.
    st->id = static_cast<int>(AFile.Output->nb_streams) - 1;
    TOutputStreamSetup setup;
    setup.Codec.reset(ff::avcodec_alloc_context3(AEncoder));
    if (!setup.Codec)
        throw FFmpegException("Could not alloc stream");
    setup.Encoder = AEncoder;
    setup.BitstreamFilters = AFilters;
    AVCodecContext* c = setup.Codec.get();
    c->codec_type = AType;
    // Subtitle contexts keep the library's thread default.
    if (AType != AVMEDIA_TYPE_SUBTITLE)
        c->thread_count = Options.ThreadCount;
    if (ACodecTag)
        c->codec_tag = ACodecTag;
    // The setup is kept in step with the file's streams, so the last of each belongs to the stream
    // just created.
    AFile.Streams.push_back(std::move(setup));
    return AFile.Streams.back();
}

void TCustomFFmpeg::PublishOutputStream(TOutputFile& AFile, const AVCodecContext& ACodec,
                                        const std::string& ALanguage) {
    // Only the stream added last is published, so this must follow its AddOutputStream and come
    // after the context is complete.
    AVStream* st = AFile.Output->streams[AFile.Output->nb_streams - 1];
    if (!ALanguage.empty())
        ff::av_dict_set(&st->metadata, "language", ALanguage.c_str(), 0);
    ff::avcodec_parameters_from_context(st->codecpar, &ACodec);
}

const AVCodec* TCustomFFmpeg::ChooseEncoder(TOutputFile& AFile, const std::string& AName,
                                            AVMediaType AType, bool AGuess) {
    if (!AName.empty()) {
        AVCodecID id;
        // FindCodec checks that the name is an encoder of this type and leaves the reason in
        // FLastError when it is not.
        if (!FindCodec(AName, AType, true, id))
            throw FFmpegException(FLastError);
        return ff::avcodec_find_encoder_by_name(AName.c_str());
    }
    // When nothing is named and guessing is off, the result is null, which callers treat as a
    // copy.
    if (!AGuess)
        return nullptr;
    // The guess uses the container and the file name; the result can be null when no encoder
    // exists for the guessed codec.
    const AVCodecID id =
        ff::av_guess_codec(AFile.Output->oformat, nullptr, AFile.Output->url, nullptr, AType);
    return ff::avcodec_find_encoder(id);
}

void TCustomFFmpeg::NewVideoStream(TOutputFile& AFile) {
    auto& o = Options;
    // Whatever happens, this stream's per-stream options are used up.
    struct TConsume {
        TOptionSet& O;
        ~TConsume() {
            O.VideoDisable = false;
            O.VideoCodecName.clear();
            O.VideoStreamCopy = 0;
            O.VideoBitstreamFilters.clear();
        }
    } consume{o};

    const AVCodec* encoder = o.VideoStreamCopy
                                 ? nullptr
                                 : ChooseEncoder(AFile, o.VideoCodecName, AVMEDIA_TYPE_VIDEO, true);
    TOutputStreamSetup& s = AddOutputStream(AFile, encoder, AVMEDIA_TYPE_VIDEO,
                                            o.VideoBitstreamFilters, o.VideoCodecTag);
    AVStream* st = AFile.Output->streams[AFile.Output->nb_streams - 1];
    AVCodecContext* c = s.Codec.get();
    AVCodecContext* videoOptions =
        OptionContexts ? OptionContexts->CodecOptions(AVMEDIA_TYPE_VIDEO) : nullptr;
    // Bit 1 of VideoGlobalHeader forces a global header, 0 follows the container, and bit 2 asks
    // for local headers. Each flag is also mirrored into the recorded video option context.
    if ((o.VideoGlobalHeader & 1) ||
        (o.VideoGlobalHeader == 0 && (AFile.Output->oformat->flags & AVFMT_GLOBALHEADER))) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (videoOptions)
            videoOptions->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (o.VideoGlobalHeader & 2) {
        c->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
        if (videoOptions)
            videoOptions->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    }

    if (o.VideoStreamCopy) {
        s.StreamCopy = true;
        RefuseCopyAtOtherSpeed();
        // A copied stream gets only its sample aspect here, worked out from the frame aspect and
        // the frame size given.
        const AVRational sar =
            AspectToSampleAspect(o.FrameAspectRatio, o.FrameWidth, o.FrameHeight);
        st->sample_aspect_ratio = c->sample_aspect_ratio = sar;
    } else {
        SetUpVideoEncoder(s, *st, encoder);
    }
    // A named encoder is recorded; a guessed encoder or a copy is recorded as null.
    OutputCodecs.push_back(o.VideoCodecName.empty() ? nullptr : encoder);
    PublishOutputStream(AFile, *c, {});
}

namespace {

// "rc_override" as the codec context's table, which the context frees with av_free.
void ApplyRateOverrides(AVCodecContext& ACodec, const std::string& AText) {
    AVCodecContext* c = &ACodec;
    const auto entries = ParseRcOverride(AText);
    c->rc_override = static_cast<RcOverride*>(ff::av_mallocz(sizeof(RcOverride) * entries.size()));
    if (!c->rc_override)
        throw FFmpegException("Could not allocate the rate-control overrides");
    for (size_t i = 0; i < entries.size(); ++i) {
        c->rc_override[i].start_frame = entries[i].StartFrame;
        c->rc_override[i].end_frame = entries[i].EndFrame;
        c->rc_override[i].qscale = entries[i].Qscale;
        c->rc_override[i].quality_factor = entries[i].QualityFactor;
    }
    c->rc_override_count = static_cast<int>(entries.size());
}

} // namespace

void TCustomFFmpeg::SetUpVideoEncoder(TOutputStreamSetup& s, AVStream& AStream,
                                      const AVCodec* encoder) {
    const auto& o = Options;
    AVCodecContext* c = s.Codec.get();
    AVStream* st = &AStream;
    // Without a given rate, 25 frames per second is used.
    AVRational rate =
        o.FrameRate.Num ? AVRational{o.FrameRate.Num, o.FrameRate.Den} : AVRational{25, 1};
    c->codec_id = encoder ? encoder->id : AV_CODEC_ID_NONE;
    // The recorded options go on first, so the rate, size and format fields set below override
    // options of the same name.
    ApplyEncoderOptions(OptionContexts.get(), s, AVMEDIA_TYPE_VIDEO, AV_OPT_FLAG_VIDEO_PARAM);
    // Encoders with a fixed rate list get the listed rate nearest the one asked for, unless
    // ForceFps keeps it.
    if (encoder && encoder->supported_framerates && !o.ForceFps)
        rate = encoder->supported_framerates[ff::av_find_nearest_q_idx(
            rate, encoder->supported_framerates)];
    // This check comes after the nearest-rate step, so it tests the rate the encoder will actually
    // use.
    if (o.SoftPulldown) {
        if (c->codec_id != AV_CODEC_ID_MPEG2VIDEO || av_cmp_q(rate, AVRational{24000, 1001}) != 0)
            throw FFmpegException(
                "soft_pulldown needs MPEG-2 video at 24000/1001 frames per second");
        s.SoftPulldown = true;
    }
    // The time base is the inverse of the rate: 30000/1001 gives 1001/30000.
    c->time_base = AVRational{rate.den, rate.num};
    c->framerate = rate;
    st->time_base = c->time_base;
    // Padding adds to the coded size: a width of 704 with 8 on each side gives 720.
    c->width = o.FrameWidth + o.PadRight + o.PadLeft;
    c->height = o.FrameHeight + o.PadTop + o.PadBottom;
    const AVRational sar = AspectToSampleAspect(o.FrameAspectRatio, c->width, c->height);
    st->sample_aspect_ratio = c->sample_aspect_ratio = sar;
    c->pix_fmt = static_cast<AVPixelFormat>(o.FramePixelFormat);
    // A pixel format the encoder does not list is replaced by the first one it does list.
    if (encoder && encoder->pix_fmts && !InList(encoder->pix_fmts, c->pix_fmt, AV_PIX_FMT_NONE))
        c->pix_fmt = encoder->pix_fmts[0];
    if (o.IntraOnly)
        c->gop_size = 0;
    if (!o.ForcedKeyFrames.empty()) {
        // Each stream gets its own copy of the times, and the encoder's scene-change key frames
        // are turned off.
        s.KeyFrameTimes = o.ForcedKeyFrames;
        KeepKeyFramesWhereAsked(c);
    }
    if (o.VideoQscale != 0) {
        c->flags |= AV_CODEC_FLAG_QSCALE;
        // The quantiser is turned into lambda units: qscale 2 gives 2 × FF_QP2LAMBDA.
        s.Quality = FF_QP2LAMBDA * o.VideoQscale;
        c->global_quality = static_cast<int>(s.Quality);
    }
    // The codec context frees its matrices and overrides with av_free.
    auto libraryCopy = [](const TQuantMatrix& m) {
        // The buffer holds 64 values, so the matrix must not hold more.
        auto* copy = static_cast<uint16_t*>(ff::av_malloc(sizeof(uint16_t) * 64));
        if (!copy)
            throw FFmpegException("Could not allocate the quantiser matrix");
        std::copy(m.begin(), m.end(), copy);
        return copy;
    };
    if (o.IntraMatrix)
        c->intra_matrix = libraryCopy(*o.IntraMatrix);
    if (o.InterMatrix)
        c->inter_matrix = libraryCopy(*o.InterMatrix);
    if (o.HasRcOverride)
        ApplyRateOverrides(*c, o.RcOverride);
    // Without a value from the options, the initial occupancy is three quarters of the buffer:
    // 1835008 bits gives 1376256.
    if (c->rc_initial_buffer_occupancy == 0)
        c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
    // The precision is given in bits and the context counts from 8, so 10 becomes 2.
    c->intra_dc_precision = o.IntraDcPrecision - 8;
    if (o.Psnr)
        c->flags |= AV_CODEC_FLAG_PSNR;
    // Pass 1 flags the first pass; any other non-zero pass flags the second.
    if (o.Pass == 1)
        c->flags |= AV_CODEC_FLAG_PASS1;
    else if (o.Pass != 0)
        c->flags |= AV_CODEC_FLAG_PASS2;
}

void TCustomFFmpeg::TakeNearestLayout(const AVCodec& AEncoder, AVChannelLayout& ALayout) {
    const AVChannelLayout* layouts = AEncoder.ch_layouts;
    if (!layouts)
        return; // the encoder takes any layout
    // The most channels up to those asked for (a downmix), else the fewest there are.
    const int wanted = ALayout.nb_channels;
    auto nearer = [wanted](const AVChannelLayout& a, const AVChannelLayout& b) {
        const bool aFits = a.nb_channels <= wanted, bFits = b.nb_channels <= wanted;
        if (aFits != bFits)
            return aFits;
        return aFits ? a.nb_channels > b.nb_channels : a.nb_channels < b.nb_channels;
    };
    const AVChannelLayout* nearest = nullptr;
    // The layout list ends with an entry of zero channels.
    for (const AVChannelLayout* l = layouts; l->nb_channels != 0; ++l) {
        // A layout the encoder lists exactly is kept without a warning.
        if (ff::av_channel_layout_compare(l, &ALayout) == 0)
            return;
        if (!nearest || nearer(*l, *nearest))
            nearest = l;
    }
    if (!nearest)
        return;
    char asked[64] = "", taken[64] = "";
    ff::av_channel_layout_describe(&ALayout, asked, sizeof asked);
    ff::av_channel_layout_describe(nearest, taken, sizeof taken);
    LogF(this, llWarning, "Encoder %s does not take the channel layout %s; using %s", AEncoder.name,
         asked, taken);
    // The old layout is released before the copy replaces it.
    ff::av_channel_layout_uninit(&ALayout);
    ff::av_channel_layout_copy(&ALayout, nearest);
}

void TCustomFFmpeg::NewAudioStream(TOutputFile& AFile) {
    auto& o = Options;
    struct TConsume {
        TOptionSet& O;
        ~TConsume() {
            O.AudioDisable = false;
            O.AudioCodecName.clear();
            O.AudioStreamCopy = 0;
            O.AudioLanguage.clear();
            O.AudioBitstreamFilters.clear();
        }
    } consume{o};

    const AVCodec* encoder = o.AudioStreamCopy
                                 ? nullptr
                                 : ChooseEncoder(AFile, o.AudioCodecName, AVMEDIA_TYPE_AUDIO, true);
    TOutputStreamSetup& s = AddOutputStream(AFile, encoder, AVMEDIA_TYPE_AUDIO,
                                            o.AudioBitstreamFilters, o.AudioCodecTag);
    AVStream* st = AFile.Output->streams[AFile.Output->nb_streams - 1];
    AVCodecContext* c = s.Codec.get();
    if (AFile.Output->oformat->flags & AVFMT_GLOBALHEADER) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (OptionContexts)
            OptionContexts->CodecOptions(AVMEDIA_TYPE_AUDIO)->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // An explicit layout: several encoders refuse an unspecified one.
    AVChannelLayout layout{};
    // The mask is used only when it converts and its channel count equals AudioChannels. Otherwise
    // the default layout for that count is taken, so a stereo mask with 6 channels asked for gives
    // the default 6-channel layout.
    if (o.ChannelLayout != 0 &&
        ff::av_channel_layout_from_mask(&layout, static_cast<uint64_t>(o.ChannelLayout)) == 0 &&
        layout.nb_channels == o.AudioChannels) {
    } else {
        ff::av_channel_layout_uninit(&layout);
        ff::av_channel_layout_default(&layout, o.AudioChannels);
    }
    if (!o.AudioStreamCopy && encoder)
        TakeNearestLayout(*encoder, layout);
    // The context's previous layout is released, and the local layout's contents pass to the
    // context by assignment.
    ff::av_channel_layout_uninit(&c->ch_layout);
    c->ch_layout = layout;

    if (o.AudioStreamCopy) {
        s.StreamCopy = true;
        RefuseCopyAtOtherSpeed();
    } else {
        ApplyEncoderOptions(OptionContexts.get(), s, AVMEDIA_TYPE_AUDIO, AV_OPT_FLAG_AUDIO_PARAM);
        c->codec_id = encoder ? encoder->id : AV_CODEC_ID_NONE;
        // Values down to -99999 mean no audio quantiser was given.
        if (o.AudioQscale > -99999.0f) {
            c->flags |= AV_CODEC_FLAG_QSCALE;
            s.Quality = FF_QP2LAMBDA * o.AudioQscale;
            c->global_quality = static_cast<int>(s.Quality);
        }
        c->sample_fmt = static_cast<AVSampleFormat>(o.AudioSampleFormat);
        // A sample format the encoder does not list is replaced by its first listed one.
        if (encoder && encoder->sample_fmts &&
            !InList(encoder->sample_fmts, c->sample_fmt, AV_SAMPLE_FMT_NONE))
            c->sample_fmt = encoder->sample_fmts[0];
    }
    OutputCodecs.push_back(o.AudioCodecName.empty() ? nullptr : encoder);
    // Rate and time base are set for copies too; a rate of 0 leaves a time base of 1/1.
    c->sample_rate = o.AudioSampleRate;
    c->time_base = AVRational{1, o.AudioSampleRate > 0 ? o.AudioSampleRate : 1};
    st->time_base = c->time_base;
    PublishOutputStream(AFile, *c, o.AudioLanguage);
}

void TCustomFFmpeg::NewSubtitleStream(TOutputFile& AFile) {
    auto& o = Options;
    struct TConsume {
        TOptionSet& O;
        ~TConsume() {
            O.SubtitleDisable = false;
            O.SubtitleCodecName.clear();
            O.SubtitleStreamCopy = 0;
            O.SubtitleLanguage.clear();
            O.SubtitleBitstreamFilters.clear();
        }
    } consume{o};

    // Without a named encoder the subtitles are copied: a text subtitle cannot become a
    // picture one or the other way round, and the container's default encoder may not
    // take what the input holds.
    const bool copy = o.SubtitleStreamCopy || o.SubtitleCodecName.empty();
    const AVCodec* encoder =
        copy ? nullptr : ChooseEncoder(AFile, o.SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, false);
    TOutputStreamSetup& s = AddOutputStream(AFile, encoder, AVMEDIA_TYPE_SUBTITLE,
                                            o.SubtitleBitstreamFilters, o.SubtitleCodecTag);
    AVStream* st = AFile.Output->streams[AFile.Output->nb_streams - 1];
    AVCodecContext* c = s.Codec.get();
    if (copy) {
        s.StreamCopy = true;
        RefuseCopyAtOtherSpeed();
    } else {
        ApplyEncoderOptions(OptionContexts.get(), s, AVMEDIA_TYPE_SUBTITLE,
                            AV_OPT_FLAG_SUBTITLE_PARAM);
        c->codec_id = encoder ? encoder->id : AV_CODEC_ID_NONE;
        // The subtitle stage writes its times in microseconds.
        c->time_base = MicrosecondBase;
        st->time_base = c->time_base;
    }
    // This records null for a copied stream.
    OutputCodecs.push_back(encoder);
    PublishOutputStream(AFile, *c, o.SubtitleLanguage);
}

void TCustomFFmpeg::NewStreamInLastOutput(AVMediaType AType) {
    // New streams go into the most recently opened output, so at least one output must already
    // exist.
    if (FOutputFileCount < 1)
        throw FFmpegException("At least one output file must be specified");
    TOutputFile& file = *OutputFiles.back();
    switch (AType) {
    case AVMEDIA_TYPE_VIDEO:
        NewVideoStream(file);
        break;
    case AVMEDIA_TYPE_AUDIO:
        NewAudioStream(file);
        break;
    // Any type other than video or audio becomes a subtitle stream.
    default:
        NewSubtitleStream(file);
        break;
    }
}

} // namespace qm
