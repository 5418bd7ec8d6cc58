// The transcode's setup: input and output stream tables, the stream mapping, encoders,
// decoders, headers; and the teardown that closes what it opened.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

#include "Engine/FFmpeg.h"
#include "Engine/Input/MediaFiles.h"
#include "Engine/Options/OptionContexts.h"
#include "Engine/Output/MuxerWriter.h"
#include "Engine/Run/TranscodeState.h"
#include "Engine/Stages/AudioStage.h"
#include "Engine/Stages/CopyStage.h"
#include "Engine/Stages/EncodePipeline.h"
#include "Engine/Stages/SubtitleStage.h"
#include "Engine/Stages/VideoStage.h"
#include "Engine/TranscodeTime.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"

namespace qm {

// Dumps the outputs and the stream mapping built so far before logging the message, then always
// throws, so callers treat it as not returning.
void TCustomFFmpeg::RaiseSetupError(const std::string& AMessage) {
    DumpAndLogMapping();
    Log(this, llError, AMessage);
    throw FFmpegException(AMessage);
}

// Prints the output's format, streams and metadata to the library log; the final 1 marks the
// context as an output.
void TCustomFFmpeg::DumpOutput(int AIndex) {
    const auto& file = *OutputFiles[static_cast<size_t>(AIndex)];
    ff::av_dump_format(file.Output.Get(), AIndex, file.Output->url, 1);
}

void TCustomFFmpeg::DumpAndLogMapping() {
    // In join mode only the first output entry is printed, and min keeps the count at 0 when there
    // are no outputs: 3 joined outputs give 1, none give 0.
    const int count = FJoinMode ? std::min(1, FOutputFileCount) : FOutputFileCount;
    for (int i = 0; i < count; ++i)
        DumpOutput(i);
    // The mapping is skipped at negative verbosity or when no transcode state has been made yet.
    if (Options.Verbosity < 0 || !FRun.State)
        return;
    Log(this, llVerbose, "Stream mapping:");
    for (const auto& ost : FRun.State->OutputStreams) {
        if (!ost->Stream)
            continue;
        // SourceIndex is a flat index into the input side's stream table, the file's first stream
        // index plus the stream's own index.
        const auto& ist = *FRun.Input->Streams[static_cast<size_t>(ost->SourceIndex)];
        const AVMediaType type = ost->Stream->codecpar->codec_type;
        // In join mode every entry is reported as writing to file 0.
        std::string line =
            Format("  Stream #%d.%d -> #%d.%d (%s)", ist.FileIndex, ist.StreamIndex,
                   FJoinMode ? 0 : ost->FileIndex, ost->Index, MediaTypeName(type).c_str());
        // The sync stream is shown only when it is not the source itself.
        if (ost->SyncInput && ost->SyncInput != &ist)
            line += Format(" [sync #%d.%d (%s)]", ost->SyncInput->FileIndex,
                           ost->SyncInput->StreamIndex, MediaTypeName(type).c_str());
        Log(this, llVerbose, line);
    }
}

// Picks the input stream an unmapped output stream reads. The first pass wants a stream that is
// still unclaimed (BuildOutputStreams clears Discard once a stream is taken) and of the same media
// type, and in join mode one from the input file with the output's own index. With a program id
// set, only that program's streams are searched, in program order.
TInputStreamState* TCustomFFmpeg::FindSource(TOutputStage& AOutput, AVMediaType AType) {
    auto& streams = FRun.Input->Streams;
    auto usable = [&](const TInputStreamState& ist) {
        return ist.Discard && ist.Stream->codecpar->codec_type == AType &&
               (!FJoinMode || ist.FileIndex == AOutput.FileIndex);
    };
    if (Options.ProgramId != 0) {
        for (size_t f = 0; f < InputFiles.size(); ++f) {
            AVFormatContext* ic = InputFiles[f]->Input.Get();
            for (unsigned p = 0; p < ic->nb_programs; ++p) {
                if (ic->programs[p]->id != Options.ProgramId)
                    continue;
                for (unsigned s = 0; s < ic->programs[p]->nb_stream_indexes; ++s) {
                    // Program stream indexes count within their own file; adding the file's first
                    // stream index turns one into a position in the flat table, and the bound
                    // check skips any index past it.
                    const size_t at = static_cast<size_t>(FRun.Input->Files[f].FirstStreamIndex) +
                                      ic->programs[p]->stream_index[s];
                    if (at < streams.size() && usable(*streams[at]))
                        return streams[at].get();
                }
            }
        }
    } else {
        for (auto& ist : streams)
            if (usable(*ist))
                return ist.get();
    }
    // Without a program or join mode, a type with no unclaimed stream falls back to its last input
    // stream, even one already claimed: a third audio output over two audio inputs reads the
    // second.
    if (Options.ProgramId == 0 && !FJoinMode) {
        for (auto it = streams.rbegin(); it != streams.rend(); ++it)
            if ((*it)->Stream->codecpar->codec_type == AType)
                return it->get();
    }
    return nullptr;
}

// Fills the output stream and encoder fields that every stage kind takes from its source, then
// lets the stage do its own preparation.
void TCustomFFmpeg::SetupCodecParameters(TOutputStage& AOutput) {
    TInputStreamState& ist = *FRun.Input->Streams[static_cast<size_t>(AOutput.SourceIndex)];
    AVStream* ost = AOutput.Stream;
    const AVCodecParameters* in = ist.Stream->codecpar;
    AVCodecContext* enc = AOutput.Encoder;

    // A language already set on the output wins; otherwise the input's language tag is carried
    // over.
    if (const auto* lang = ff::av_dict_get(ist.Stream->metadata, "language", nullptr, 0))
        if (!ff::av_dict_get(ost->metadata, "language", nullptr, 0))
            ff::av_dict_set(&ost->metadata, "language", lang->value, 0);
    // The disposition is replaced as a whole, not merged.
    ost->disposition = ist.Stream->disposition;
    enc->bits_per_raw_sample = in->bits_per_raw_sample;
    enc->chroma_sample_location = in->chroma_location;

    AOutput.Prepare(ist);
}

// The statistics file is named from the prefix (default "ffmpeg2pass"), a dash and the stage's
// position, e.g. "ffmpeg2pass-0.log" for output stream 0.
void TCustomFFmpeg::PreparePassLog(TOutputStage& AOutput, int APosition) {
    std::string name =
        (Options.PassLogFile.empty() ? std::string("ffmpeg2pass") : Options.PassLogFile) + "-" +
        std::to_string(APosition) + ".log";
    // Names are cut to at most 1023 characters.
    if (name.size() > 1023)
        name.resize(1023);
    // When both pass flags are set, the pass-1 branch is taken and the file is written, not read.
    if (AOutput.Encoder->flags & AV_CODEC_FLAG_PASS1) {
        AOutput.LogFile.reset(std::fopen(name.c_str(), "w"));
        if (!AOutput.LogFile)
            throw FFmpegException(
                Format("Cannot write log file %s for pass-1 encoding", name.c_str()));
        return;
    }
    // Pass 2 reads the whole file into a NUL-terminated av_malloc buffer that the stage keeps
    // until its encoder opens.
    std::unique_ptr<FILE, TFileCloser> file(std::fopen(name.c_str(), "r"));
    if (!file)
        throw FFmpegException(Format("Cannot read log file %s for pass-2 encoding", name.c_str()));
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    std::fseek(file.get(), 0, SEEK_SET);
    // A negative or zero size (ftell returns -1 on failure) still gets a one-byte buffer for the
    // terminator.
    auto* text = static_cast<char*>(ff::av_malloc(static_cast<size_t>(size > 0 ? size : 0) + 1));
    if (!text)
        throw FFmpegException("Could not allocate log buffer");
    const size_t read = std::fread(text, 1, static_cast<size_t>(size > 0 ? size : 0), file.get());
    // fread may return less than the size; the terminator goes after what was actually read.
    text[read] = 0;
    // Joined files share one encoder context: each entry keeps its own file's statistics
    // until its encoder opens.
    AOutput.PassStats.reset(text);
}

// The order matters: the input tables exist before the mapping reads them, decoders and encoders
// open before headers are written, and the encode thread starts only once every stage is ready.
void TCustomFFmpeg::SetupTranscode() {
    FRun.FiltersActive = FFiltersActive;
    FRun.State = std::make_unique<TTranscodeState>();
    FRun.Writer = std::make_unique<TMuxerWriter>(FRun);
    FRun.Input = std::make_unique<TInputSide>(FRun);
    // Input files and stream tables must be built first, since BuildOutputStreams and the stream
    // map checks index into them.
    FRun.Input->Build();
    BuildOutputStreams();
    // The position i is the stage's place in the flat output list; it names the pass log file.
    for (size_t i = 0; i < FRun.State->OutputStreams.size(); ++i) {
        auto& ost = *FRun.State->OutputStreams[i];
        SetupCodecParameters(ost);
        if (ost.EncodingNeeded &&
            (ost.Encoder->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)))
            PreparePassLog(ost, static_cast<int>(i));
    }
    // Decoders first: a text subtitle encoder starts from its decoder's style header.
    if (const std::string failed =
            FRun.Input->OpenDecoders(FRun.State->OutputStreams, UsesEncodeThread());
        !failed.empty())
        RaiseSetupError(failed);
    OpenStageEncoders();
    PrepareEncodedStages();
    // Every input stream starts its timing anew: position 0, next time unknown, marked as at its
    // start, with the cut its input side gives it.
    for (auto& ist : FRun.Input->Streams) {
        ist->Pts = 0;
        ist->NextPts = AV_NOPTS_VALUE;
        ist->IsStart = 1;
        ist->Cut = FRun.Input->CutFor(*ist);
    }
    // Metadata maps are applied before the headers, while the copied tags can still reach the
    // written header.
    ApplyMetadataMaps();
    WriteHeaders();
    // Reported only after the encoders and muxers have opened, since those are what take the
    // private options.
    ReportUntakenOptions();
    for (auto& ost : FRun.State->OutputStreams)
        ost->OpenBitstreamFilters();
    DumpAndLogMapping();
    // Last, so the thread only sees stages whose encoders and headers are ready.
    StartEncodeThread();
}

// Returns how many output streams all output entries hold, and records the first entry's count.
// Two entries of 2 streams each give 4, and StreamsPerOutputFile becomes 2.
int TCustomFFmpeg::CountOutputStreams() {
    auto& st = *FRun.State;
    if (InputFiles.size() != static_cast<size_t>(FInputFileCount) ||
        OutputFiles.size() != static_cast<size_t>(FOutputFileCount))
        throw FFmpegException("The engine's file tables are inconsistent");
    // In join mode there is one output entry for each input file.
    const int fileCount = FJoinMode ? FInputFileCount : FOutputFileCount;
    int total = 0;
    for (int k = 0; k < fileCount; ++k) {
        AVFormatContext* oc = OutputFiles[static_cast<size_t>(k)]->Output.Get();
        if (oc->nb_streams == 0) {
            DumpOutput(k);
            throw FFmpegException(Format("Output file #%d does not contain any stream", k));
        }
        // Only the first entry sets the per-file stream count that joined encoders are shared by.
        if (k == 0)
            st.StreamsPerOutputFile = static_cast<int32_t>(oc->nb_streams);
        total += static_cast<int>(oc->nb_streams);
    }
    return total;
}

// Stream maps are all or nothing: either none, or exactly one per output stream, each naming an
// existing source and sync stream.
void TCustomFFmpeg::CheckStreamMaps(int ATotal) {
    const auto& maps = Options.StreamMaps;
    // E.g. 4 output streams with 3 maps throw here.
    if (!maps.empty() && static_cast<int>(maps.size()) != ATotal)
        throw FFmpegException("Number of stream maps must match number of output streams");
    auto validStream = [&](int file, int stream) {
        return file >= 0 && file < FInputFileCount && stream >= 0 &&
               stream < FRun.Input->Files[static_cast<size_t>(file)].StreamCount;
    };
    for (const auto& m : maps) {
        if (!validStream(m.FileIndex, m.StreamIndex))
            throw FFmpegException(
                Format("Could not find input stream #%d.%d", m.FileIndex, m.StreamIndex));
        if (!validStream(m.SyncFileIndex, m.SyncStreamIndex))
            throw FFmpegException(
                Format("Could not find sync stream #%d.%d", m.SyncFileIndex, m.SyncStreamIndex));
    }
}

// Returns the input that feeds the stage at flat position APosition and sets its sync stream.
TInputStreamState* TCustomFFmpeg::MappedSource(TOutputStage& AOutput, size_t APosition) {
    const auto& maps = Options.StreamMaps;
    const AVMediaType type = AOutput.Encoder->codec_type;
    // With no maps the source is chosen automatically and also serves as the stream's own sync.
    if (maps.empty()) {
        TInputStreamState* source = FindSource(AOutput, type);
        if (!source) {
            DumpOutput(AOutput.FileIndex);
            throw FFmpegException(
                Format("Could not find input stream matching output stream #%d.%d (%s)",
                       AOutput.FileIndex, AOutput.Index, MediaTypeName(type).c_str()));
        }
        AOutput.SyncInput = source;
        return source;
    }
    // Maps are matched by flat output position, and their indexes were already checked by
    // CheckStreamMaps.
    const auto& m = maps[APosition];
    TInputStreamState* source = FRun.Input->StreamAt(m.FileIndex, m.StreamIndex);
    const AVMediaType inType = source->Stream->codecpar->codec_type;
    // A mapped input must carry the output's media type; a video stream mapped onto an audio
    // output throws.
    if (inType != type) {
        DumpOutput(AOutput.FileIndex);
        throw FFmpegException(Format("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)",
                                     m.FileIndex, m.StreamIndex, MediaTypeName(inType).c_str(),
                                     AOutput.FileIndex, AOutput.Index,
                                     MediaTypeName(type).c_str()));
    }
    AOutput.SyncInput = FRun.Input->StreamAt(m.SyncFileIndex, m.SyncStreamIndex);
    return source;
}

// Stream copy wins over the codec type; otherwise the codec's media type selects the stage, and
// any other type throws.
std::unique_ptr<TOutputStage> TCustomFFmpeg::NewStage(const TOutputStreamSetup& ASetup) {
    if (ASetup.StreamCopy)
        return std::make_unique<TCopyStage>(FRun);
    switch (ASetup.Codec->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        return std::make_unique<TVideoStage>(FRun);
    case AVMEDIA_TYPE_AUDIO:
        return std::make_unique<TAudioStage>(FRun);
    case AVMEDIA_TYPE_SUBTITLE:
        return std::make_unique<TSubtitleStage>(FRun);
    default:
        throw FFmpegException("invalid codec_type of output stream");
    }
}

// Makes one stage per output stream, file by file, each linked to its output entry, setup, stream,
// encoder context and source.
void TCustomFFmpeg::BuildOutputStreams() {
    auto& st = *FRun.State;
    CheckStreamMaps(CountOutputStreams());
    const int fileCount = FJoinMode ? FInputFileCount : FOutputFileCount;
    // n runs on across files, so the stages' flat positions line up with the stream maps.
    size_t n = 0;
    for (int k = 0; k < fileCount; ++k) {
        TOutputFile& file = *OutputFiles[static_cast<size_t>(k)];
        for (unsigned j = 0; j < file.Output->nb_streams; ++j, ++n) {
            auto ost = NewStage(file.Streams[j]);
            ost->FileIndex = k;
            ost->Index = static_cast<int32_t>(j);
            ost->File = &file;
            ost->Setup = &file.Streams[j];
            ost->Stream = file.Output->streams[j];
            ost->Encoder = file.Streams[j].Codec.get();
            TInputStreamState* source = MappedSource(*ost, n);
            // Marks the source claimed, so FindSource's first pass passes it over for later
            // outputs.
            source->Discard = 0;
            ost->SourceIndex =
                FRun.Input->Files[static_cast<size_t>(source->FileIndex)].FirstStreamIndex +
                source->StreamIndex;
            st.OutputStreams.push_back(std::move(ost));
        }
    }
}

// Prepares and opens each encoder that is needed, then copies its parameters, side data and time
// base to the output stream.
void TCustomFFmpeg::OpenStageEncoders() {
    auto& st = *FRun.State;
    // In join mode only the first file's entries open encoders; later entries share them.
    const size_t encoderCount =
        FJoinMode ? static_cast<size_t>(st.StreamsPerOutputFile) : st.OutputStreams.size();
    if (FJoinMode)
        st.EncoderTemplates.resize(encoderCount);
    for (size_t i = 0; i < encoderCount; ++i) {
        auto& ost = *st.OutputStreams[i];
        if (!ost.EncodingNeeded)
            continue;
        const AVMediaType type = ost.Encoder->codec_type;
        // The codec chosen for this position, or else the default encoder for the codec id.
        const AVCodec* codec = EncoderAt(i);
        if (!codec)
            RaiseSetupError(Format("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                                   ost.Encoder->codec_id, ost.FileIndex, ost.Index,
                                   MediaTypeName(type).c_str()));
        ost.PrepareEncoder(*FRun.Input->Streams[static_cast<size_t>(ost.SourceIndex)]);
        // The template is copied after preparation but before opening, so a later file's encoder
        // starts from unopened settings.
        if (FJoinMode)
            st.EncoderTemplates[i] = CopyEncoderSettings(*ost.Encoder);
        if (const int ret = ost.OpenEncoder(codec); ret < 0)
            RaiseSetupError(WithLibraryReason(
                Format("Error while opening encoder for output stream #%d.%d (%s) - maybe "
                       "incorrect parameters such as bit_rate, rate, width or height",
                       ost.FileIndex, ost.Index, MediaTypeName(type).c_str()),
                ret));
        // Adds up the extradata (global header) bytes of every opened encoder.
        FRun.Counters.GlobalHeaderBytes += ost.Encoder->extradata_size;
        // Copied only after opening, since opening fills fields such as the extradata.
        ff::avcodec_parameters_from_context(ost.Stream->codecpar, ost.Encoder);
        // The muxer wants the encoder's buffer size (VBV) on the stream.
        for (int s = 0; s < ost.Encoder->nb_coded_side_data; ++s) {
            const AVPacketSideData& sd = ost.Encoder->coded_side_data[s];
            if (uint8_t* dst = ff::av_stream_new_side_data(ost.Stream, sd.type, sd.size))
                std::memcpy(dst, sd.data, sd.size);
        }
        // The stream takes the time base of the opened encoder.
        ost.Stream->time_base = ost.Encoder->time_base;
    }
}

void TCustomFFmpeg::PrepareEncodedStages() {
    // Joined entries share their encoder: each takes what the open one says.
    for (auto& ost : FRun.State->OutputStreams)
        if (ost->EncodingNeeded)
            ost->EncoderReady();
}

// Copies every global metadata tag of the named input file onto the named output file, after
// checking both indexes.
void TCustomFFmpeg::ApplyMetadataMaps() {
    for (const auto& m : Options.MetadataMaps) {
        if (m.OutFile < 0 || m.OutFile >= FOutputFileCount)
            RaiseSetupError(Format("Invalid output file index %d map_meta_data(%d,%d)", m.OutFile,
                                   m.OutFile, m.InFile));
        if (m.InFile < 0 || m.InFile >= FInputFileCount)
            RaiseSetupError(Format("Invalid input file index %d map_meta_data(%d,%d)", m.InFile,
                                   m.OutFile, m.InFile));
        AVFormatContext* in = InputFiles[static_cast<size_t>(m.InFile)]->Input.Get();
        AVFormatContext* out = OutputFiles[static_cast<size_t>(m.OutFile)]->Output.Get();
        const AVDictionaryEntry* tag = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every tag, and flags 0 replace a key the
        // output already has.
        while ((tag = ff::av_dict_get(in->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
            ff::av_dict_set(&out->metadata, tag->key, tag->value, 0);
    }
}

void TCustomFFmpeg::WriteHeaders() {
    // In join mode only the first output entry gets a header.
    const int headerCount = FJoinMode ? std::min(1, FOutputFileCount) : FOutputFileCount;
    for (int k = 0; k < headerCount; ++k) {
        TOutputFile& file = *OutputFiles[static_cast<size_t>(k)];
        const int ret =
            FRun.OpenTakingOptions(file.MuxerOptions.get(), [&file](AVDictionary** AOptions) {
                return ff::avformat_write_header(file.Output.Get(), AOptions);
            });
        if (ret < 0)
            RaiseSetupError(WithLibraryReason(
                Format("Could not write header for output file #%d (incorrect codec parameters ?)",
                       k),
                ret));
        // Set only after the header has been written without error.
        file.HeaderWritten = true;
    }
}

// Logs each private option name that no opened encoder or muxer took; this only logs and never
// stops the transcode.
void TCustomFFmpeg::ReportUntakenOptions() {
    if (!OptionContexts)
        return;
    // The set keeps a name given twice from being reported twice.
    std::set<std::string> said;
    for (const std::string& name : OptionContexts->PrivateOptionNames())
        if (!FRun.TakenOptions.count(name) && said.insert(name).second)
            Log(this, llError,
                Format("Unrecognized option \"%s\": no encoder or muxer of this conversion has it",
                       name.c_str()));
}

// An explicitly chosen codec at this position wins; otherwise the default encoder for the stage's
// codec id is looked up.
const AVCodec* TCustomFFmpeg::EncoderAt(size_t APosition) const {
    if (OutputCodecs.size() > APosition && OutputCodecs[APosition])
        return OutputCodecs[APosition];
    return ff::avcodec_find_encoder(FRun.State->OutputStreams[APosition]->Encoder->codec_id);
}

// Does nothing before a transcode state exists; encoders close before decoders.
void TCustomFFmpeg::CloseTranscodeCodecs() {
    if (!FRun.State)
        return;
    for (auto& ost : FRun.State->OutputStreams)
        ost->CloseEncoder();
    if (FRun.Input)
        FRun.Input->CloseDecoders();
}

void TCustomFFmpeg::StopEncodeThread() {
    // The encode thread writes through FRun.Pipeline until it has stopped: the pointer stays
    // until then.
    if (FRun.Pipeline)
        FRun.Pipeline->Stop();
    FRun.Pipeline.reset();
}

// The thread stops first because its jobs run stage encoders and mux through the writer; codecs
// close before the stages holding them are freed.
void TCustomFFmpeg::FreeTranscodeState() {
    StopEncodeThread();
    CloseTranscodeCodecs();
    FRun.State.reset();
    FRun.Input.reset();
    FRun.Writer.reset();
}

void TCustomFFmpeg::StartEncodeThread() {
    // A few pictures queue for the encode thread. Where the loop reads what encoding has
    // done (reports, the size limit, a pause, the join step, the end) it waits until the
    // queue is empty, so it sees what the single-threaded loop would see.
    if (!UsesEncodeThread())
        return;
    // Jobs run the stage's own encode step, and every packet they produce is muxed through the
    // writer.
    FRun.Pipeline = std::make_unique<TEncodePipeline>(
        [](TEncodeJob& AJob) { AJob.Output->RunEncodeJob(AJob); },
        [this](TOutputStage& AOutput, AVPacket& APacket) { FRun.Writer->Mux(AOutput, APacket); },
        3);
    // The encode thread scales some pictures, with a scaler of its own.
    for (auto& ost : FRun.State->OutputStreams)
        if (auto* video = dynamic_cast<TVideoStage*>(ost.get()))
            video->AddEncodeScaler();
}

// EncodeThread 0 turns the thread off and a negative value leaves the choice to the thread count:
// -1 with 4 threads and one encoded video stream gives true, with 1 thread false.
bool TCustomFFmpeg::UsesEncodeThread() const {
    if (EncodeThread == 0 || (EncodeThread < 0 && Options.ThreadCount <= 1))
        return false;
    // Statistics lines are written between one encoder call and the next picture's, and
    // the size limit reads what the last call wrote before every packet: no overlap there.
    if (!Options.VstatsFileName.empty() || Options.LimitFileSize != 0)
        return false;
    // Only an encoded video stream makes the thread worthwhile; copy-only or audio-only runs stay
    // single-threaded.
    for (const auto& ost : FRun.State->OutputStreams)
        if (ost->EncodingNeeded && ost->Encoder->codec_type == AVMEDIA_TYPE_VIDEO)
            return true;
    return false;
}

} // namespace qm
