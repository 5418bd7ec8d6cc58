// The main loop: pick the input whose output is furthest behind, read a packet and hand it to
// the input side (which corrects its times); the trailers at the end.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "Engine/FFmpeg.h"
#include "Engine/Input/InputSide.h"
#include "Engine/Input/MediaFiles.h"
#include "Engine/Options/OptionContexts.h"
#include "Engine/Output/MuxerWriter.h"
#include "Engine/Run/TranscodeState.h"
#include "Engine/TranscodeTime.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"

namespace qm {

// The state is freed on every path: if setup, the loudness pass or the main loop throws, it is
// freed before the exception goes on. MeasureLoudness runs before the main loop because it sets
// FRun.AudioGainDb, the gain the audio stages use.
void TCustomFFmpeg::Transcode() {
    try {
        SetupTranscode();
    } catch (...) {
        FreeTranscodeState();
        throw;
    }
    try {
        MeasureLoudness();
        RunMainLoop();
    } catch (...) {
        FreeTranscodeState();
        throw;
    }
    FreeTranscodeState();
}

// The limit follows the encoder's media type; any type other than video, audio or data takes the
// subtitle limit.
int TCustomFFmpeg::MaxFramesOf(const TOutputStage& AOutput) const {
    switch (AOutput.Encoder->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        return Options.MaxFrames[fsVideo];
    case AVMEDIA_TYPE_AUDIO:
        return Options.MaxFrames[fsAudio];
    case AVMEDIA_TYPE_DATA:
        return Options.MaxFrames[fsData];
    default:
        return Options.MaxFrames[fsSubtitle];
    }
}

// In join mode only the block of file AFile counts: with n = 2 and AFile = 1, output streams 2 and
// 3. Their smallest output time goes into ASmallestOut. The result is -1 as soon as one of them
// reaches its frame limit.
int TCustomFFmpeg::PickJoinedFile(int AFile, double& ASmallestOut) const {
    const auto& st = *FRun.State;
    const int n = st.StreamsPerOutputFile;
    for (int i = AFile * n; i < (AFile + 1) * n && i < int(st.OutputStreams.size()); ++i) {
        const auto& ost = *st.OutputStreams[static_cast<size_t>(i)];
        ASmallestOut = std::min(ASmallestOut, ost.OutputTime());
        if (ost.FrameNumber >= MaxFramesOf(ost))
            return -1;
    }
    return AFile;
}

// With InputSync the file whose stream has the smallest input time is chosen; otherwise the file
// feeding the output stream with the smallest output time. Streams whose file is at its end do not
// compete, but they still count for the frame limit. The result stays -1 when every stream was
// skipped or at its end.
int TCustomFFmpeg::PickInputFile(double& ASmallestOut) const {
    const auto& st = *FRun.State;
    double smallestIn = 1e100;
    int file = -1;
    for (const auto& ost : st.OutputStreams) {
        const auto& ist = *FRun.Input->Streams[static_cast<size_t>(ost->SourceIndex)];
        if (st.NoPacket[static_cast<size_t>(ist.FileIndex)] || ist.Cut.Done())
            continue; // a stream past the trimmed part wants nothing more
        const bool atEnd = FRun.Input->Files[static_cast<size_t>(ist.FileIndex)].EofReached;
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

// Also true when there are no inputs at all.
bool TCustomFFmpeg::OnlyEndlessInputsLeft() const {
    for (size_t f = 0; f < InputFiles.size(); ++f)
        if (!InputFiles[f]->Endless && !FRun.Input->Files[f].EofReached)
            return false;
    return true;
}

// RecordingTime is in microseconds and is scaled by the speed factor. For example, 10000000 with
// SpeedFactor 2 stops once the smallest output time reaches 5 s. The size limit reads the write
// position of the first output file only.
bool TCustomFFmpeg::OutputLimitReached(double ASmallestOut) const {
    if (static_cast<double>(Options.RecordingTime) / 1000000.0 / Options.SpeedFactor <=
        ASmallestOut)
        return true;
    return Options.LimitFileSize != 0 && !OutputFiles.empty() && OutputFiles[0]->Output->pb &&
           ff::avio_seek(OutputFiles[0]->Output->pb, 0, SEEK_CUR) > Options.LimitFileSize;
}

void TCustomFFmpeg::RunMainLoop() {
    auto& st = *FRun.State;
    FTranscodeStartTime = ff::av_gettime();
    FRun.ReadProgress.Reset();
    FRun.StillEnd = 0;
    int64_t lastReport = FTranscodeStartTime;
    int file = 0;
    TPacketPtr packet(ff::av_packet_alloc());
    if (!packet)
        throw FFmpegException("av_packet_alloc failed");

    while (!FStopRequested) {
        CheckPause();
        if (FStopRequested)
            break;
        double smallestOut = 1e100;
        file = FJoinMode ? PickJoinedFile(file, smallestOut) : PickInputFile(smallestOut);
        // Nothing to pick ends the loop in join mode, or when no input was held back by EAGAIN.
        // Otherwise the held-back inputs are cleared and asked again after 10 ms.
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
        // A file that has nothing yet is marked so PickInputFile skips it until some packet
        // arrives or nothing else can be picked.
        if (ret == AVERROR(EAGAIN)) {
            st.NoPacket[static_cast<size_t>(file)] = true;
            ++st.NoPacketCount;
            continue;
        }
        // A looped input starts again; otherwise the file is at its end. Outside join mode the
        // loop ends with Shortest or when only endless inputs remain. In join mode JoinStep drains
        // the file and the next one follows, until the last file.
        if (ret < 0) {
            NoteReadFailure(file, ret);
            if (!FJoinMode && FRun.Input->StartLoopAgain(file))
                continue;
            FRun.Input->Files[static_cast<size_t>(file)].EofReached = 1;
            if (!FJoinMode) {
                if (Options.Shortest || OnlyEndlessInputsLeft())
                    break;
                continue;
            }
            if (!JoinStep(file))
                break;
            ++file;
            continue;
        }
        // A packet came, so every held-back input may be asked again.
        std::fill(std::begin(st.NoPacket), std::end(st.NoPacket), false);
        st.NoPacketCount = 0;
        if (Options.PacketDump)
            ff::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, packet.get(), Options.HexDump,
                                 ic->streams[packet->stream_index]);
        FRun.Input->RoutePacket(file, *packet);
        ff::av_packet_unref(packet.get());
        const int64_t now = ff::av_gettime();
        // The pipeline is synced first so the report sees current counters.
        if (now - lastReport > ProgressIntervalUs) {
            lastReport = now;
            if (FRun.Pipeline)
                FRun.Pipeline->Sync();
            ProgressReport(false);
        }
    }
    // Reached also after a stop, so the outputs are still drained and closed.
    FinishOutputs();
}

// A plain end of file is silent; any other error is logged as a warning, or thrown when
// ExitOnError is set.
void TCustomFFmpeg::NoteReadFailure(int AFile, int AError) {
    // A file that cannot be read on (damaged, cut short, a read error) ends there, as most
    // players do; the log says why, and "xerror" makes it a failed run.
    if (AError == AVERROR_EOF)
        return;
    const std::string text = WithLibraryReason(
        "Error reading " + InputFiles[static_cast<size_t>(AFile)]->FileName + "; taken as its end",
        AError);
    if (Options.ExitOnError)
        throw FFmpegException(text);
    Log(this, llWarning, text);
}

void TCustomFFmpeg::FinishOutputs() {
    auto& st = *FRun.State;
    // The pictures first: a still decides how long its title lasts (still_length), and the
    // sound drained after it goes on as long, whichever of the file's streams comes first.
    for (const bool pictures : {true, false})
        for (size_t i = 0; i < FRun.Input->Streams.size(); ++i) {
            auto& ist = *FRun.Input->Streams[i];
            const bool picture = ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            // Streams that JoinStep already drained (Flushed is 1) are not drained twice.
            if (picture == pictures && ist.DecodingNeeded && ist.Flushed != 1)
                FRun.Input->DecodePacket(ist, static_cast<int>(i), nullptr);
        }
    if (FRun.Pipeline)
        FRun.Pipeline->Sync();
    // Filters are flushed and the encode thread is stopped before any trailer is written. In join
    // mode only the first output file gets a trailer.
    FRun.Writer->FlushFilters(st.OutputStreams);
    StopEncodeThread();
    const int trailerCount = FJoinMode ? std::min(1, FOutputFileCount) : FOutputFileCount;
    for (int k = 0; k < trailerCount; ++k) {
        TOutputFile& out = *OutputFiles[static_cast<size_t>(k)];
        const int ret = ff::av_write_trailer(out.Output.Get());
        // HeaderWritten is cleared before the result is checked, so a failed trailer is not
        // written again.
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
    // The file's last bytes reach the disk when it closes: a close that fails is a failed run.
    for (auto& out : OutputFiles)
        if (out && out->Output)
            if (const int ret = out->Output.Close(); ret < 0)
                throw FFmpegException(OpenErrorMessage(out->FileName, ret));
    // A stopped run is not marked finished, even though its files were closed.
    FFinished = !FStopRequested;
}

} // namespace qm
