#include "OptionContexts.h"

#include <algorithm>

#include "Entries/MediaEntries.h"
#include "Logger/FFmpegLogger.h"
#include "Platform/Numbers.h"
#include "Platform/Text.h"

namespace qm {

namespace {

// Option flags of the media types, by codec context index. Data and attachment use 0,
// which matches every codec option.
constexpr int MediaTypeFlags[TOptionContexts::CodecContextCount] = {
    AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0, AV_OPT_FLAG_SUBTITLE_PARAM, 0};

// Copies one option by name. Doubles travel as numbers: their text form has only six
// decimals.
void CopyOption(void* ASource, void* ATarget, const AVOption* AOption) {
    if (AOption->type == AV_OPT_TYPE_DOUBLE || AOption->type == AV_OPT_TYPE_FLOAT) {
        double value = 0;
        if (ff::av_opt_get_double(ASource, AOption->name, 0, &value) >= 0)
            ff::av_opt_set_double(ATarget, AOption->name, value, 0);
        return;
    }
    uint8_t* text = nullptr;
    if (ff::av_opt_get(ASource, AOption->name, 0, &text) < 0 || !text)
        return;
    std::unique_ptr<uint8_t, TAvFreeDeleter> owned(text);
    ff::av_opt_set(ATarget, AOption->name, reinterpret_cast<const char*>(text), 0);
}

// A private option of a muxer, a demuxer or the I/O layer, with all bits of AFlags.
const AVOption* FindPrivateFormatOption(const char* AName, int AFlags) {
    const AVClass* cls = ff::avformat_get_class();
    return ff::av_opt_find(&cls, AName, nullptr, AFlags,
                           AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
}

// A private option has no object to hold it here, so the value is tried on a real
// context of each muxer that defines the option (the mpeg family shares one definition,
// the transport stream has its own); one that takes it is enough. Options that only
// demuxers or the I/O layer know are checked by avformat_open_input instead.
int CheckPrivateFormatValue(const char* AName, const char* AValue) {
    std::vector<const AVOption*> tried;
    int result = 0;
    void* iter = nullptr;
    while (const AVOutputFormat* format = ff::av_muxer_iterate(&iter)) {
        if (!format->priv_class)
            continue;
        const AVOption* option = ff::av_opt_find(const_cast<const AVClass**>(&format->priv_class),
                                                 AName, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
        if (!option || std::find(tried.begin(), tried.end(), option) != tried.end())
            continue;
        tried.push_back(option);
        AVFormatContext* raw = nullptr;
        result = ff::avformat_alloc_output_context2(&raw, format, nullptr, nullptr);
        TFormatContextPtr context(raw);
        if (result < 0 || !context->priv_data)
            continue;
        result = ff::av_opt_set(context->priv_data, AName, AValue, 0);
        if (result >= 0)
            return result;
    }
    return result;
}

// False when AValue is plainly not for AOption: a word that is none of the named values of
// a numeric option ("hex" for a motion search that takes "zero" or "epzs"). Trying it would
// fill the log with the refusals of codecs that were never meant.
bool MayTakeValue(const AVClass* AClass, const AVOption& AOption, const char* AValue) {
    const bool numeric = AOption.type == AV_OPT_TYPE_INT || AOption.type == AV_OPT_TYPE_INT64 ||
                         AOption.type == AV_OPT_TYPE_UINT64 || AOption.type == AV_OPT_TYPE_BOOL;
    if (!numeric || !AOption.unit)
        return true;
    double number = 0;
    if (ParseDecimal(AValue, number))
        return true;
    return ff::av_opt_find(&AClass, AValue, AOption.unit, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// Like the private format options: the value is tried on a context of each codec of the
// media type that defines the option (a family of codecs shares one definition). -1 when
// no codec of the type has the option, 0 when none takes the value, 1 when one does.
int CheckPrivateCodecValue(AVMediaType AType, const char* AName, const char* AValue) {
    std::vector<const AVOption*> tried;
    void* iter = nullptr;
    while (const AVCodec* codec = ff::av_codec_iterate(&iter)) {
        if (codec->type != AType || !codec->priv_class)
            continue;
        const AVOption* option = ff::av_opt_find(const_cast<const AVClass**>(&codec->priv_class),
                                                 AName, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
        if (!option || std::find(tried.begin(), tried.end(), option) != tried.end())
            continue;
        tried.push_back(option);
        if (!MayTakeValue(codec->priv_class, *option, AValue))
            continue;
        TCodecContextPtr context(ff::avcodec_alloc_context3(codec));
        if (context && context->priv_data &&
            ff::av_opt_set(context->priv_data, AName, AValue, 0) >= 0)
            return 1;
    }
    return tried.empty() ? -1 : 0;
}

bool AddToDictionary(TDictionaryPtr& ADictionary, const char* AName, const char* AValue) {
    AVDictionary* options = ADictionary.release();
    const int result = ff::av_dict_set(&options, AName, AValue, 0);
    ADictionary.reset(options);
    return result >= 0;
}

// A private option of some codecs, kept for the encoders of each media type one of whose
// codecs takes the value, to be handed to them when they open. As CheckPrivateCodecValue:
// -1 when no codec has the name, 0 when none takes the value, 1 when it was kept.
int RecordPrivateCodecOption(TDictionaryPtr (&ADictionaries)[TOptionContexts::CodecContextCount],
                             const char* AName, const char* AValue) {
    int result = -1;
    for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
        const int checked = CheckPrivateCodecValue(type, AName, AValue);
        if (checked > 0 && !AddToDictionary(ADictionaries[type], AName, AValue))
            return 0;
        result = std::max(result, checked);
    }
    return result;
}

} // namespace

TOptionContexts::~TOptionContexts() = default;

std::unique_ptr<TOptionContexts> TOptionContexts::Create(int AScalerFlags) {
    auto contexts = std::make_unique<TOptionContexts>(TKey{});
    for (auto& codec : contexts->FCodecOptions) {
        codec.reset(ff::avcodec_alloc_context3(nullptr));
        if (!codec)
            return nullptr;
    }
    contexts->FFormatOptions.reset(ff::avformat_alloc_context());
    contexts->FScalerOptions.reset(ff::sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16,
                                                      AV_PIX_FMT_YUV420P, AScalerFlags, nullptr,
                                                      nullptr, nullptr));
    if (!contexts->FFormatOptions || !contexts->FScalerOptions)
        return nullptr;
    return contexts;
}

AVCodecContext* TOptionContexts::CodecOptions(AVMediaType AType) const {
    if (AType < 0 || AType >= CodecContextCount)
        return nullptr;
    return FCodecOptions[AType].get();
}

const AVDictionary* TOptionContexts::PrivateCodecOptions(AVMediaType AType) const {
    if (AType < 0 || AType >= CodecContextCount)
        return nullptr;
    return FPrivateCodecOptions[AType].get();
}

int64_t TOptionContexts::CodecOptionInt(AVMediaType AType, const char* AName) const {
    int64_t value = 0;
    AVCodecContext* context = CodecOptions(AType);
    if (!context || ff::av_opt_get_int(context, AName, 0, &value) < 0)
        return 0;
    return value;
}

int64_t TOptionContexts::ScalerOptionInt(const char* AName) const {
    int64_t value = 0;
    if (ff::av_opt_get_int(FScalerOptions.get(), AName, 0, &value) < 0)
        return 0;
    return value;
}

TOptionRecord RecordContextOption(TOptionContexts* AContexts, const std::string& AName,
                                  const std::string& AValue) {
    if (!AContexts || IsBlank(AName) || IsBlank(AValue))
        return orUnknown;
    const char* name = AName.c_str();
    const char* value = AValue.c_str();
    AVCodecContext* videoOptions = AContexts->FCodecOptions[AVMEDIA_TYPE_VIDEO].get();
    AVFormatContext* formatOptions = AContexts->FFormatOptions.get();
    const AVOption* found = nullptr;
    int result = 0;

    // Every media type whose options include the name gets the value; "b" is the video
    // bit rate only ("ab" is the audio one), although the library lists it for audio too.
    const bool videoOnly = AName == "b";
    for (int i = 0; i < TOptionContexts::CodecContextCount && result >= 0; ++i) {
        if (videoOnly && i != AVMEDIA_TYPE_VIDEO)
            continue;
        if (const AVOption* o =
                ff::av_opt_find(videoOptions, name, nullptr, MediaTypeFlags[i], 0)) {
            found = o;
            result = ff::av_opt_set(AContexts->FCodecOptions[i].get(), name, value, 0);
        }
    }
    if (!found && (found = ff::av_opt_find(formatOptions, name, nullptr, 0, 0)))
        result = ff::av_opt_set(formatOptions, name, value, 0);
    bool privateFormatOption = false;
    if (!found && (found = FindPrivateFormatOption(name, 0))) {
        privateFormatOption = true;
        result = CheckPrivateFormatValue(name, value);
    }
    SwsContext* scalerOptions = AContexts->FScalerOptions.get();
    if (!found && (found = ff::av_opt_find(scalerOptions, name, nullptr, 0, 0)))
        result = ff::av_opt_set(scalerOptions, name, value, 0);
    if (!found && AName.size() > 1) {
        // "vb", "ag": the letter names the media type of a codec option.
        AVCodecContext* context = nullptr;
        switch (AName[0]) {
        case 'a':
            context = AContexts->FCodecOptions[AVMEDIA_TYPE_AUDIO].get();
            break;
        case 'v':
            context = videoOptions;
            break;
        case 's':
            context = AContexts->FCodecOptions[AVMEDIA_TYPE_SUBTITLE].get();
            break;
        }
        if (context && (found = ff::av_opt_find(context, name + 1, nullptr, 0, 0)))
            result = ff::av_opt_set(context, name + 1, value, 0);
    }

    // Last, the options of some encoders only ("crf", "preset").
    const int privateCodecResult =
        found ? -1 : RecordPrivateCodecOption(AContexts->FPrivateCodecOptions, name, value);
    if (privateCodecResult >= 0)
        result = privateCodecResult > 0 ? 0 : AVERROR(EINVAL);
    else if (!found)
        return orUnknown;
    if (result < 0) {
        ff::av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", value, name);
        return orRefused;
    }
    if (privateCodecResult > 0 || privateFormatOption)
        AContexts->FPrivateOptionNames.emplace_back(name);
    if (privateCodecResult > 0)
        return orSet;
    if (privateFormatOption && !AddToDictionary(AContexts->FPrivateFormatOptions, name, value))
        return orRefused;
    AContexts->FOptionNames.emplace_back(found->name);
    if (videoOptions->debug != 0 || formatOptions->debug != 0)
        GetLogger().SetLogLevel(llDebug);
    return orSet;
}

bool SetContextOption(TOptionContexts* AContexts, const std::string& AName,
                      const std::string& AValue) {
    return RecordContextOption(AContexts, AName, AValue) == orSet;
}

bool SetPrivateCodecOption(TOptionContexts* AContexts, AVMediaType AType, const std::string& AName,
                           const std::string& AValue) {
    if (!AContexts || AType < 0 || AType >= TOptionContexts::CodecContextCount || IsBlank(AName) ||
        IsBlank(AValue))
        return false;
    return CheckPrivateCodecValue(AType, AName.c_str(), AValue.c_str()) > 0 &&
           AddToDictionary(AContexts->FPrivateCodecOptions[AType], AName.c_str(), AValue.c_str());
}

void ApplyContextOptions(const TOptionContexts* AContexts, AVCodecContext* ATarget,
                         AVMediaType AType, int AFlags, AVDictionary** APrivateOptions) {
    AVCodecContext* source = AContexts ? AContexts->CodecOptions(AType) : nullptr;
    if (!source || !ATarget)
        return;
    for (const std::string& name : AContexts->OptionNames()) {
        const AVOption* o = ff::av_opt_find(source, name.c_str(), nullptr, 0, 0);
        if (o && (o->flags & AFlags) == AFlags)
            CopyOption(source, ATarget, o);
    }
    if (APrivateOptions) {
        ff::av_dict_copy(APrivateOptions, AContexts->PrivateCodecOptions(AType), 0);
        return;
    }
    // priv_data begins with an AVClass pointer only when the codec has a private class.
    if (!ATarget->codec || !ATarget->codec->priv_class || !ATarget->priv_data)
        return;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = ff::av_dict_get(AContexts->PrivateCodecOptions(AType), "", entry,
                                    AV_DICT_IGNORE_SUFFIX))) {
        const AVOption* o = ff::av_opt_find(ATarget->priv_data, entry->key, nullptr, 0, 0);
        if (o && (o->flags & AFlags) == AFlags)
            ff::av_opt_set(ATarget->priv_data, entry->key, entry->value, 0);
    }
}

void ApplyContextOptions(const TOptionContexts* AContexts, AVFormatContext* ATarget,
                         AVDictionary** APrivateOptions, int AFlags) {
    if (!AContexts)
        return;
    AVFormatContext* source = AContexts->FFormatOptions.get();
    const AVDictionary* privateOptions = AContexts->FPrivateFormatOptions.get();
    for (const std::string& name : AContexts->OptionNames()) {
        const char* n = name.c_str();
        if (const AVOption* o = ff::av_opt_find(source, n, nullptr, 0, 0)) {
            if (ATarget && (o->flags & AFlags) == AFlags)
                CopyOption(source, ATarget, o);
            continue;
        }
        const AVDictionaryEntry* entry =
            ff::av_dict_get(privateOptions, n, nullptr, AV_DICT_MATCH_CASE);
        if (entry && APrivateOptions && FindPrivateFormatOption(n, AFlags))
            ff::av_dict_set(APrivateOptions, n, entry->value, 0);
    }
}

} // namespace qm
