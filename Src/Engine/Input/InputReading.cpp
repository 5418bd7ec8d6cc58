// The input side's reading: a packet read from an input file to its stream, its times
// corrected; a looped input read again from its start.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Engine/FFmpegException.h"
#include "Engine/Input/InputSide.h"
#include "Engine/Input/MediaFiles.h"
#include "Engine/Run/RunContext.h"
#include "Engine/TranscodeTime.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"

namespace qm {

// Each read packet passes, in this order, through byte accounting, the stream checks, the loop
// end, timestamp correction and jump closing before it is decoded. Streams the file gained after
// Build lie beyond StreamCount and are dropped. A decoding error throws when ExitOnError is set;
// otherwise it is logged and reading goes on.
void TInputSide::RoutePacket(int AFile, AVPacket& APacket) {
    auto& fileState = Files[static_cast<size_t>(AFile)];
    NoteBytesRead(APacket, fileState);
    if (APacket.stream_index >= fileState.StreamCount)
        return;
    const int position = fileState.FirstStreamIndex + APacket.stream_index;
    TInputStreamState& ist = *Streams[static_cast<size_t>(position)];
    if (ist.Discard)
        return;
    // The packets read while the input was probed came before its discard setting ("vdt").
    const AVDiscard discard = ist.Stream->discard;
    // At AVDISCARD_NONKEY and above (short of ALL), only key packets are kept.
    if (discard >= AVDISCARD_ALL ||
        (discard >= AVDISCARD_NONKEY && !(APacket.flags & AV_PKT_FLAG_KEY)))
        return;
    NoteReadEnd(ist, APacket, fileState);
    CorrectTimestamps(ist, APacket, AFile);
    CloseTimeJumps(ist, APacket, AFile);
    const int ret = DecodePacket(ist, position, &APacket);
    if (ret >= 0)
        return;
    const std::string message = WithLibraryReason(
        Format("Error while decoding stream #%d.%d (%s)", ist.FileIndex, ist.StreamIndex,
               MediaTypeName(ist.Stream->codecpar->codec_type).c_str()),
        ret);
    if (FRun.Options.ExitOnError)
        throw FFmpegException(message);
    if (FRun.Options.Verbosity >= 0)
        Log(FRun.LogSender, llVerbose, message);
}

// Packets without a byte position (negative pos) are ignored. BytesEnd only grows.
void TInputSide::NoteBytesRead(const AVPacket& APacket, TInputFileState& AFile) {
    if (APacket.pos < 0)
        return;
    if (AFile.FirstByte < 0)
        AFile.FirstByte = APacket.pos;
    AFile.BytesEnd = std::max(AFile.BytesEnd, APacket.pos + APacket.size);
}

// Returns -1 when no file's size is known. Otherwise it returns the share of bytes read past each
// file's first byte. For example, a 100 MB file first read at 1 MB and read up to 50 MB gives
// 49/99. A file at EOF counts as fully read.
double TInputSide::ReadFraction() const {
    bool known = false;
    double read = 0, total = 0;
    for (const TInputFileState& file : Files) {
        if (file.Size <= 0)
            continue;
        known = true;
        const int64_t from = std::clamp<int64_t>(file.FirstByte, 0, file.Size);
        total += static_cast<double>(file.Size - from);
        if (file.EofReached)
            read += static_cast<double>(file.Size - from);
        else if (file.BytesEnd > from)
            read += static_cast<double>(std::min(file.BytesEnd, file.Size) - from);
    }
    if (!known)
        return -1;
    return total > 0 ? read / total : 1.0;
}

// Tracks, for looped inputs only, the latest end time read, in microseconds. For a 25 fps stream,
// a packet without a duration is taken to last 40000 µs.
void TInputSide::NoteReadEnd(const TInputStreamState& AInput, const AVPacket& APacket,
                             TInputFileState& AFile) const {
    if (!FRun.InputFiles[static_cast<size_t>(AInput.FileIndex)]->Loop)
        return;
    const int64_t at = APacket.pts != AV_NOPTS_VALUE ? APacket.pts : APacket.dts;
    if (at == AV_NOPTS_VALUE)
        return;
    // A picture without a duration lasts one frame of its stream.
    int64_t duration =
        ff::av_rescale_q(APacket.duration, AInput.Stream->time_base, MicrosecondBase);
    const AVRational rate = AInput.Stream->avg_frame_rate.num > 0 ? AInput.Stream->avg_frame_rate
                                                                  : AInput.Stream->r_frame_rate;
    if (duration <= 0 && rate.num > 0 && rate.den > 0)
        duration = ff::av_rescale_q(1, av_inv_q(rate), MicrosecondBase);
    const int64_t end = ff::av_rescale_q(at, AInput.Stream->time_base, MicrosecondBase) + duration;
    if (AFile.ReadEnd == AV_NOPTS_VALUE || end > AFile.ReadEnd)
        AFile.ReadEnd = end;
}

// Seeks back to the start time, or to the file's own start. It adds the span just read to the
// file's offset so that the next pass's times continue after this one. For example, a read end of
// 10.04 s from a start of 0 adds 10.04 s.
bool TInputSide::StartLoopAgain(int AFile) {
    TInputFile& input = *FRun.InputFiles[static_cast<size_t>(AFile)];
    TInputFileState& state = Files[static_cast<size_t>(AFile)];
    AVFormatContext* ic = input.Input.Get();
    const int64_t start = input.SeekTime != AV_NOPTS_VALUE   ? input.SeekTime
                          : ic->start_time != AV_NOPTS_VALUE ? ic->start_time
                                                             : 0;
    // Nothing read since the last start: the input would go round without an end.
    if (!input.Loop || state.ReadEnd == AV_NOPTS_VALUE || state.ReadEnd <= start)
        return false;
    if (const int ret = ff::av_seek_frame(ic, -1, start, AVSEEK_FLAG_BACKWARD); ret < 0) {
        Log(FRun.LogSender, llError, OpenErrorMessage(input.FileName + ": cannot loop", ret));
        return false;
    }
    FRun.InputTsOffsets[static_cast<size_t>(AFile)] += state.ReadEnd - start;
    state.ReadEnd = AV_NOPTS_VALUE;
    return true;
}

// The file's offset is added first and the per-stream scale applied after it; a scale of 0 means
// none. Discontinuities are closed only for formats that allow them, and not when timestamps are
// copied.
void TInputSide::CorrectTimestamps(TInputStreamState& AInput, AVPacket& APacket, int AFile) {
    const AVRational tb = AInput.Stream->time_base;
    int64_t& offset = FRun.InputTsOffsets[static_cast<size_t>(AFile)];
    const int64_t shift = ff::av_rescale_q(offset, MicrosecondBase, tb);
    if (APacket.dts != AV_NOPTS_VALUE)
        APacket.dts += shift;
    if (APacket.pts != AV_NOPTS_VALUE)
        APacket.pts += shift;
    const double scale =
        FRun.Options
            .InputTsScales[static_cast<size_t>(AFile)][static_cast<size_t>(AInput.StreamIndex)];
    if (scale != 0) {
        if (APacket.pts != AV_NOPTS_VALUE)
            APacket.pts = std::llround(APacket.pts * scale);
        if (APacket.dts != AV_NOPTS_VALUE)
            APacket.dts = std::llround(APacket.dts * scale);
    }
    AVFormatContext* ic = FRun.InputFiles[static_cast<size_t>(AFile)]->Input.Get();
    if (APacket.dts != AV_NOPTS_VALUE && AInput.NextPts != AV_NOPTS_VALUE &&
        (ic->iformat->flags & AVFMT_TS_DISCONT) && !FRun.Options.CopyTimestamps) {
        const int64_t dtsUs = ff::av_rescale_q(APacket.dts, tb, MicrosecondBase);
        const int64_t delta = dtsUs - AInput.NextPts;
        // A jump is either more than the threshold away from the expected next time, or a step
        // back before the current time. The offset is reduced by the jump so that later packets
        // follow, and this packet is shifted by the same amount.
        if (std::llabs(delta) > JumpThreshold() || dtsUs + 1 < AInput.Pts) {
            offset -= delta;
            // A clock reset the user would see as a title shorter or longer than the file's
            // times say is named, as a jump closed.
            if (std::llabs(delta) > JumpThreshold())
                NoteClosedJump(AInput, dtsUs, AInput.NextPts);
            if (FRun.Options.Verbosity > 2)
                LogF(FRun.LogSender, llVerbose, "timestamp discontinuity %lld, new offset= %lld",
                     static_cast<long long>(delta), static_cast<long long>(offset));
            const int64_t deltaTb = ff::av_rescale_q(delta, MicrosecondBase, tb);
            APacket.dts -= deltaTb;
            if (APacket.pts != AV_NOPTS_VALUE)
                APacket.pts -= deltaTb;
        }
    }
}

} // namespace qm
