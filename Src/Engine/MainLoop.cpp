// The main loop: pick the input whose output is furthest behind, read a packet, correct
// its times and hand it to the input side; the trailers at the end.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "Engine/EngineUtils.h"
#include "Engine/FFmpeg.h"
#include "Engine/MediaFiles.h"
#include "Engine/MuxerWriter.h"
#include "Engine/OptionContexts.h"
#include "Engine/TranscodeState.h"
#include "Engine/TranscodeTime.h"
#include "Engine/VideoStage.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"

namespace qm {

// Setup and the main loop each free the transcode state before rethrowing, so the state is freed
// once however the run ends; on success that happens after FinishOutputs has written the trailers.
void TCustomFFmpeg::Transcode() {
    try {
        SetupTranscode();
    } catch (...) {
        FreeTranscodeState();
        throw;
    }
    try {
        RunMainLoop();
    } catch (...) {
        FreeTranscodeState();
        throw;
    }
    FreeTranscodeState();
}

// For example, with InputStartTime 2,000,000, a source time of 12,000,000 and SpeedFactor 2, the
// output lies at 10 s / 2 = 5 s.
double TCustomFFmpeg::OutputSeconds(int64_t ASourceTime) const {
    return static_cast<double>(ASourceTime - Options.InputStartTime) / 1000000.0 / Options.SpeedFactor;
}

int TCustomFFmpeg::MaxFramesOf(const TOutputStage& AOutput) const {
    switch (AOutput.Encoder->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        return Options.MaxFrames[fsVideo];
    case AVMEDIA_TYPE_AUDIO:
        return Options.MaxFrames[fsAudio];
    case AVMEDIA_TYPE_DATA:
        return Options.MaxFrames[fsData];
    // Subtitles and every other media type share the subtitle limit.
    default:
        return Options.MaxFrames[fsSubtitle];
    }
}

void TCustomFFmpeg::StartEncodeThread() {
    // A few pictures queue for the encode thread. Where the loop reads what encoding has
    // done (reports, the size limit, a pause, the join step, the end) it waits until the
    // queue is empty, so it sees what the single-threaded loop would see.
    if (!UsesEncodeThread())
        return;
    // The first callback runs a queued encode job on its own output stage; the second muxes each
    // packet that encoding yields through the writer.
    FPipeline = std::make_unique<TEncodePipeline>(
        [](TEncodeJob& AJob) { AJob.Output->RunEncodeJob(AJob); },
        [this](TOutputStage& AOutput, AVPacket& APacket) { FWriter->Mux(AOutput, APacket); }, 3);
    // The encode thread scales some pictures, with a scaler of its own.
    for (auto& ost : FState->OutputStreams)
        if (auto* video = dynamic_cast<TVideoStage*>(ost.get()))
            video->AddEncodeScaler();
}

// Only the AFile'th block of StreamsPerOutputFile streams is checked: with 2 per file, file 1
// covers streams 2 and 3. A stream at its frame limit gives -1, which ends the loop.
int TCustomFFmpeg::PickJoinedFile(int AFile, double& ASmallestOut) const {
    const auto& st = *FState;
    const int n = st.StreamsPerOutputFile;
    for (int i = AFile * n; i < (AFile + 1) * n && i < int(st.OutputStreams.size()); ++i) {
        const auto& ost = *st.OutputStreams[static_cast<size_t>(i)];
        ASmallestOut = std::min(ASmallestOut, ost.OutputTime());
        if (ost.FrameNumber >= MaxFramesOf(ost))
            return -1;
    }
    return AFile;
}

// With InputSync the file of the stream read least far is chosen, else the file whose output is
// furthest behind; files that reported EAGAIN, streams whose cut is done and files at their end
// are never chosen. -1 when none is left or a stream reached its frame limit.
int TCustomFFmpeg::PickInputFile(double& ASmallestOut) const {
    const auto& st = *FState;
    double smallestIn = 1e100;
    int file = -1;
    for (const auto& ost : st.OutputStreams) {
        const auto& ist = *st.InputStreams[static_cast<size_t>(ost->SourceIndex)];
        if (st.NoPacket[static_cast<size_t>(ist.FileIndex)] || ist.Cut.Done())
            continue; // a stream past the trimmed part wants nothing more
        const bool atEnd = st.InputFiles[static_cast<size_t>(ist.FileIndex)].EofReached;
        const double inTime = static_cast<double>(ist.Pts);
        if (!atEnd && inTime < smallestIn) {
            smallestIn = inTime;
            if (Options.InputSync)
                file = ist.FileIndex;
        }
        const double outTime = ost->OutputTime();
        if (!atEnd && outTime < ASmallestOut) {
            ASmallestOut = outTime;
            if (!Options.InputSync)
                file = ist.FileIndex;
        }
        if (ost->FrameNumber >= MaxFramesOf(*ost))
            return -1;
    }
    return file;
}

// Also true when there are no inputs.
bool TCustomFFmpeg::OnlyEndlessInputsLeft() const {
    for (size_t f = 0; f < InputFiles.size(); ++f)
        if (!InputFiles[f]->Endless && !FState->InputFiles[f].EofReached)
            return false;
    return true;
}

// RecordingTime is compared in output seconds: 60,000,000 at speed 2 stops once every output
// reaches 30 s. The size limit reads the current byte position of the first output only.
bool TCustomFFmpeg::OutputLimitReached(double ASmallestOut) const {
    if (static_cast<double>(Options.RecordingTime) / 1000000.0 / Options.SpeedFactor <= ASmallestOut)
        return true;
    return Options.LimitFileSize != 0 && !OutputFiles.empty() && OutputFiles[0]->Output->pb &&
           ff::avio_seek(OutputFiles[0]->Output->pb, 0, SEEK_CUR) > Options.LimitFileSize;
}

void TCustomFFmpeg::RoutePacket(int AFile, AVPacket& APacket) {
    auto& st = *FState;
    const auto& fileState = st.InputFiles[static_cast<size_t>(AFile)];
    // A packet of a stream index with no record is dropped.
    if (APacket.stream_index >= fileState.StreamCount)
        return;
    const int position = fileState.FirstStreamIndex + APacket.stream_index;
    TInputStreamState& ist = *st.InputStreams[static_cast<size_t>(position)];
    if (ist.Discard)
        return;
    // The packets read while the input was probed came before its discard setting ("vdt").
    const AVDiscard discard = ist.Stream->discard;
    if (discard >= AVDISCARD_ALL ||
        (discard >= AVDISCARD_NONKEY && !(APacket.flags & AV_PKT_FLAG_KEY)))
        return;
    // NoteReadEnd runs before CorrectTimestamps, so ReadEnd stays in the file's own time, the
    // units StartLoopAgain compares it with.
    NoteReadEnd(ist, APacket, st.InputFiles[static_cast<size_t>(AFile)]);
    CorrectTimestamps(ist, APacket, AFile);
    if (DecodePacket(ist, position, &APacket) >= 0)
        return;
    // A decode error ends the run only with ExitOnError; otherwise it is logged at verbose level
    // and reading goes on.
    const std::string message =
        Format("Error while decoding stream #%d.%d (%s)", ist.FileIndex, ist.StreamIndex,
               MediaTypeName(ist.Stream->codecpar->codec_type).c_str());
    if (Options.ExitOnError)
        throw FFmpegException(message);
    if (Options.Verbosity >= 0)
        Log(this, llVerbose, message);
}

void TCustomFFmpeg::NoteReadEnd(const TInputStreamState& AInput, const AVPacket& APacket,
                                TInputFileState& AFile) const {
    if (!InputFiles[static_cast<size_t>(AInput.FileIndex)]->Loop)
        return;
    const int64_t at = APacket.pts != AV_NOPTS_VALUE ? APacket.pts : APacket.dts;
    if (at == AV_NOPTS_VALUE)
        return;
    // A picture without a duration lasts one frame of its stream.
    int64_t duration = ff::av_rescale_q(APacket.duration, AInput.Stream->time_base, MicrosecondBase);
    const AVRational rate = AInput.Stream->avg_frame_rate.num > 0 ? AInput.Stream->avg_frame_rate
                                                                  : AInput.Stream->r_frame_rate;
    // At 25 fps a packet without a duration lasts 40,000 µs; audio without a duration or frame
    // rate adds nothing.
    if (duration <= 0 && rate.num > 0 && rate.den > 0)
        duration = ff::av_rescale_q(1, av_inv_q(rate), MicrosecondBase);
    const int64_t end = ff::av_rescale_q(at, AInput.Stream->time_base, MicrosecondBase) + duration;
    if (AFile.ReadEnd == AV_NOPTS_VALUE || end > AFile.ReadEnd)
        AFile.ReadEnd = end;
}

// The loop restarts at the input's seek time, else the file's start time, else 0.
bool TCustomFFmpeg::StartLoopAgain(int AFile) {
    TInputFile& input = *InputFiles[static_cast<size_t>(AFile)];
    TInputFileState& state = FState->InputFiles[static_cast<size_t>(AFile)];
    AVFormatContext* ic = input.Input.Get();
    const int64_t start = input.SeekTime != AV_NOPTS_VALUE ? input.SeekTime
                          : ic->start_time != AV_NOPTS_VALUE ? ic->start_time
                                                             : 0;
    // Nothing read since the last start: the input would go round without an end.
    if (!input.Loop || state.ReadEnd == AV_NOPTS_VALUE || state.ReadEnd <= start)
        return false;
    if (const int ret = ff::av_seek_frame(ic, -1, start, AVSEEK_FLAG_BACKWARD); ret < 0) {
        Log(this, llError, OpenErrorMessage(input.FileName + ": cannot loop", ret));
        return false;
    }
    // The file's offset grows by what one pass covered: start 0 and ReadEnd 10,040,000 shift the
    // next pass 10.04 s later. Clearing ReadEnd means a pass that reads nothing cannot loop again.
    InputTsOffsets[static_cast<size_t>(AFile)] += state.ReadEnd - start;
    state.ReadEnd = AV_NOPTS_VALUE;
    return true;
}

void TCustomFFmpeg::RunMainLoop() {
    auto& st = *FState;
    FTranscodeStartTime = ff::av_gettime();
    int64_t lastReport = FTranscodeStartTime;
    int file = 0;
    TPacketPtr packet(ff::av_packet_alloc());
    if (!packet)
        throw FFmpegException("av_packet_alloc failed");
    StartEncodeThread();

    while (!FStopRequested) {
        CheckPause();
        if (FStopRequested)
            break;
        double smallestOut = 1e100;
        file = FJoinMode ? PickJoinedFile(file, smallestOut) : PickInputFile(smallestOut);
        // No file to read: in join mode, or when no file is waiting for data, the loop ends;
        // otherwise the EAGAIN marks are cleared and it retries after 10 ms.
        if (file < 0) {
            if (FJoinMode || st.NoPacketCount == 0)
                break;
            std::fill(std::begin(st.NoPacket), std::end(st.NoPacket), false);
            st.NoPacketCount = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (OutputLimitReached(smallestOut))
            break;

        AVFormatContext* ic = InputFiles[static_cast<size_t>(file)]->Input.Get();
        const int ret = ff::av_read_frame(ic, packet.get());
        if (ret == AVERROR(EAGAIN)) {
            // Marked so PickInputFile skips this file until a packet arrives or the wait is over.
            st.NoPacket[static_cast<size_t>(file)] = true;
            ++st.NoPacketCount;
            continue;
        }
        if (ret < 0) {
            // At an input's end or on a read error a looped input starts over first; otherwise the
            // file is marked ended and, outside join mode, reading stops with "shortest" or when
            // only endless inputs remain, else goes on with the others.
            if (!FJoinMode && StartLoopAgain(file))
                continue;
            st.InputFiles[static_cast<size_t>(file)].EofReached = 1;
            if (!FJoinMode) {
                if (Options.Shortest || OnlyEndlessInputsLeft())
                    break;
                continue;
            }
            // In join mode JoinStep moves on to the next input file, or ends the loop.
            if (!JoinStep(file))
                break;
            ++file;
            continue;
        }
        std::fill(std::begin(st.NoPacket), std::end(st.NoPacket), false);
        st.NoPacketCount = 0;
        if (Options.PacketDump)
            ff::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, packet.get(), Options.HexDump,
                                 ic->streams[packet->stream_index]);
        RoutePacket(file, *packet);
        // Unreferenced so the one packet can be reused for the next read.
        ff::av_packet_unref(packet.get());
        const int64_t now = ff::av_gettime();
        if (now - lastReport > ProgressIntervalUs) {
            lastReport = now;
            // Encoding finishes first, so the report counts every queued picture.
            if (FPipeline)
                FPipeline->Sync();
            ProgressReport(false);
        }
    }
    FinishOutputs();
}

void TCustomFFmpeg::FinishOutputs() {
    auto& st = *FState;
    for (size_t i = 0; i < st.InputStreams.size(); ++i) {
        auto& ist = *st.InputStreams[i];
        // Each decoder that is still open gets a null packet, which drains its buffered frames
        // into the stages.
        if (ist.DecodingNeeded && ist.Flushed != 1)
            DecodePacket(ist, static_cast<int>(i), nullptr);
    }
    if (FPipeline)
        FPipeline->Sync();
    FWriter->FlushFilters(st.OutputStreams);
    // The filters' last frames are encoded before the pipeline is destroyed, so the trailers
    // follow every packet.
    if (FPipeline) {
        FPipeline->Sync();
        FPipeline.reset();
    }
    // In join mode only the first output file gets a trailer.
    const int trailerCount = FJoinMode ? std::min(1, FOutputFileCount) : FOutputFileCount;
    for (int k = 0; k < trailerCount; ++k) {
        TOutputFile& out = *OutputFiles[static_cast<size_t>(k)];
        const int ret = ff::av_write_trailer(out.Output.Get());
        out.HeaderWritten = false;
        if (ret < 0)
            throw FFmpegException(OpenErrorMessage("av_write_trailer()", ret));
        // A file that could not be written to the end is a failed run, not a finished one.
        if (AVIOContext* pb = out.Output->pb) {
            ff::avio_flush(pb);
            if (pb->error < 0)
                throw FFmpegException(OpenErrorMessage(out.FileName, pb->error));
        }
    }
    ProgressReport(true);
    CloseTranscodeCodecs();
    // A run stopped by request is not marked finished, even with its trailers written.
    FFinished = !FStopRequested;
}

void TCustomFFmpeg::CorrectTimestamps(TInputStreamState& AInput, AVPacket& APacket, int AFile) {
    const AVRational tb = AInput.Stream->time_base;
    const AVRational us{1, AV_TIME_BASE};
    // The file's offset is a reference: a discontinuity changes it for every later packet of the
    // file, and StartLoopAgain adds to it too.
    int64_t& offset = InputTsOffsets[static_cast<size_t>(AFile)];
    const int64_t shift = ff::av_rescale_q(offset, us, tb);
    if (APacket.dts != AV_NOPTS_VALUE)
        APacket.dts += shift;
    if (APacket.pts != AV_NOPTS_VALUE)
        APacket.pts += shift;
    const double scale =
        Options.InputTsScales[static_cast<size_t>(AFile)][static_cast<size_t>(AInput.StreamIndex)];
    // A scale of 0 leaves the times as they are; otherwise the shifted times, offset included, are
    // scaled.
    if (scale != 0) {
        if (APacket.pts != AV_NOPTS_VALUE)
            APacket.pts = std::llround(APacket.pts * scale);
        if (APacket.dts != AV_NOPTS_VALUE)
            APacket.dts = std::llround(APacket.dts * scale);
    }
    AVFormatContext* ic = InputFiles[static_cast<size_t>(AFile)]->Input.Get();
    if (APacket.dts != AV_NOPTS_VALUE && AInput.NextPts != AV_NOPTS_VALUE &&
        (ic->iformat->flags & AVFMT_TS_DISCONT) && !Options.CopyTimestamps) {
        const int64_t dtsUs = ff::av_rescale_q(APacket.dts, tb, us);
        const int64_t delta = dtsUs - AInput.NextPts;
        // For example, with a threshold of 10 s and NextPts 5,000,000, a dts of 60,000,000 µs
        // gives a delta of 55,000,000: the offset drops by 55 s and the packet is moved back to
        // 5,000,000. A dts behind the stream's Pts by more than 1 µs counts as well.
        if (std::llabs(delta) > Options.DtsDeltaThreshold * 1000000.0 || dtsUs + 1 < AInput.Pts) {
            offset -= delta;
            if (Options.Verbosity > 2)
                LogF(this, llVerbose, "timestamp discontinuity %lld, new offset= %lld",
                     static_cast<long long>(delta), static_cast<long long>(offset));
            const int64_t deltaTb = ff::av_rescale_q(delta, us, tb);
            APacket.dts -= deltaTb;
            if (APacket.pts != AV_NOPTS_VALUE)
                APacket.pts -= deltaTb;
        }
    }
}

} // namespace qm
