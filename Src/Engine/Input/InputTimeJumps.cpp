// The input side's guard against times that run away from a file's content: a stream whose
// times jump far from where it was (a damaged header, a clock reset, a recording paused for
// a day) has the jump closed, its later packets shifted to go on where it stopped, so that
// nothing fills the jump with repeated pictures or silence.
//
// A jump counts when a stream's packet lies more than "dts_delta_threshold" from where the
// stream's last packet ended, back, or forward where no other stream of its file has got to
// (a sparse stream whose times the others share, a slide show beside its sound, keeps them);
// and whenever the file's times have passed what its size can hold.
#include <algorithm>
#include <cstdlib>

#include "Engine/Input/InputSide.h"
#include "Engine/Input/MediaFiles.h"
#include "Engine/Run/RunContext.h"
#include "Engine/TranscodeTime.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"

namespace qm {

namespace {

// A packet is taken to last at most this long where it says longer, or says nothing: a
// stream goes on from its packet's time plus this.
constexpr int64_t LongestStepUs = 1000000;
constexpr int64_t PictureStepUs = 40000;

bool Timed(AVMediaType AType) {
    return AType == AVMEDIA_TYPE_VIDEO || AType == AVMEDIA_TYPE_AUDIO;
}

} // namespace

int64_t ContentSpanUs(int64_t AFileBytes) {
    if (AFileBytes <= 0)
        return 0;
    return std::max(MinContentSpanUs, AFileBytes * 8 / MinPlausibleBitsPerSecond * AV_TIME_BASE);
}

int64_t TInputSide::JumpThreshold() const {
    return static_cast<int64_t>(FRun.Options.DtsDeltaThreshold * 1000000.0);
}

int64_t TInputSide::ContentEnd(int AFile, const TInputStreamState* AExcept) const {
    const TInputFileState& file = Files[static_cast<size_t>(AFile)];
    int64_t end = AV_NOPTS_VALUE;
    for (int i = 0; i < file.StreamCount; ++i) {
        const TInputStreamState& s = *Streams[static_cast<size_t>(file.FirstStreamIndex + i)];
        if (&s != AExcept && s.ContentEnd != AV_NOPTS_VALUE &&
            (end == AV_NOPTS_VALUE || s.ContentEnd > end))
            end = s.ContentEnd;
    }
    return end;
}

int64_t TInputSide::StepOf(const TInputStreamState& AInput, const AVPacket& APacket) const {
    AVStream* st = AInput.Stream;
    const int64_t duration = ff::av_rescale_q(APacket.duration, st->time_base, MicrosecondBase);
    if (duration > 0 && duration <= LongestStepUs)
        return duration;
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        return 0;
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    const int64_t frame =
        rate.num > 0 && rate.den > 0 ? ff::av_rescale_q(1, av_inv_q(rate), MicrosecondBase) : 0;
    return frame > 0 && frame <= LongestStepUs ? frame : PictureStepUs;
}

bool TInputSide::IsTimeJump(const TInputStreamState& AInput, int64_t ATime) const {
    const TInputFileState& file = Files[static_cast<size_t>(AInput.FileIndex)];
    const int64_t threshold = JumpThreshold();
    const int64_t others = ContentEnd(AInput.FileIndex, &AInput);
    // Forward, where the file's other streams have not got to.
    const bool unmatched = others == AV_NOPTS_VALUE || ATime > others + threshold;
    if (AInput.ContentEnd == AV_NOPTS_VALUE)
        return others != AV_NOPTS_VALUE &&
               (ATime > others + threshold || ATime < others - threshold);
    const int64_t delta = ATime - AInput.ContentEnd;
    if (delta < -threshold || (delta > threshold && unmatched))
        return true;
    const bool pastSize = file.ContentSpan > 0 && file.FirstTime != AV_NOPTS_VALUE &&
                          ATime - file.FirstTime > file.ContentSpan;
    return pastSize && delta > LongestStepUs;
}

void TInputSide::NoteClosedJump(const TInputStreamState& AInput, int64_t ATime, int64_t APlaced) {
    const TInputFileState& file = Files[static_cast<size_t>(AInput.FileIndex)];
    const double by = static_cast<double>(ATime - APlaced) / 1e6;
    const int64_t from = file.FirstTime != AV_NOPTS_VALUE ? file.FirstTime : 0;
    const double at = static_cast<double>(std::max<int64_t>(APlaced - from, 0)) / 1e6;
    LogF(FRun.LogSender, llWarning,
         "%s: the times of stream %d jump by %.3f s at %.3f s; the jump is closed",
         FRun.InputFiles[static_cast<size_t>(AInput.FileIndex)]->FileName.c_str(),
         AInput.StreamIndex, by, static_cast<double>(APlaced) / 1e6);
    // The file's other streams jump with it, a packet or so apart.
    FRun.ReadProgress.AddJump({AInput.FileIndex, at, by}, static_cast<double>(LongestStepUs) / 1e6);
}

void TInputSide::CloseTimeJumps(TInputStreamState& AInput, AVPacket& APacket, int AFile) {
    if (FRun.Options.CopyTimestamps)
        return;
    TInputFileState& file = Files[static_cast<size_t>(AFile)];
    const AVRational tb = AInput.Stream->time_base;
    const bool timed = Timed(AInput.Stream->codecpar->codec_type);
    // Subtitles and the like are timed by the picture: they follow its closed jumps.
    int64_t& shift = timed ? AInput.JumpShift : file.PictureShift;
    // A packet's time is when it is shown, as the stages take it: a demuxer that guesses the
    // decoding times (Matroska keeps the presentation times only) follows a jump only the
    // reordered pictures later, and a picture would be held across the whole jump.
    const int64_t at = APacket.pts != AV_NOPTS_VALUE ? APacket.pts : APacket.dts;
    if (timed && at != AV_NOPTS_VALUE) {
        const int64_t time = ff::av_rescale_q(at, tb, MicrosecondBase) + shift;
        int64_t placed = time;
        if (IsTimeJump(AInput, time)) {
            placed = AInput.ContentEnd != AV_NOPTS_VALUE ? AInput.ContentEnd
                                                         : ContentEnd(AFile, &AInput);
            shift += placed - time;
            NoteClosedJump(AInput, time, placed);
        }
        AInput.ContentEnd =
            std::max(AInput.ContentEnd == AV_NOPTS_VALUE ? placed : AInput.ContentEnd,
                     placed + StepOf(AInput, APacket));
        if (file.FirstTime == AV_NOPTS_VALUE || placed < file.FirstTime)
            file.FirstTime = placed;
        if (AInput.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && file.PictureStream < 0)
            file.PictureStream = AInput.StreamIndex;
        if (file.PictureStream == AInput.StreamIndex)
            file.PictureShift = shift;
    }
    if (shift != 0) {
        const int64_t shiftTb = ff::av_rescale_q(shift, MicrosecondBase, tb);
        if (APacket.dts != AV_NOPTS_VALUE)
            APacket.dts += shiftTb;
        if (APacket.pts != AV_NOPTS_VALUE)
            APacket.pts += shiftTb;
    }
    // A decoding time that lies across a jump from its presentation time was guessed by the
    // demuxer from the times before it: the decoder goes by the presentation time.
    if (timed && APacket.dts != AV_NOPTS_VALUE && APacket.pts != AV_NOPTS_VALUE &&
        std::llabs(ff::av_rescale_q(APacket.pts - APacket.dts, tb, MicrosecondBase)) >
            JumpThreshold())
        APacket.dts = AV_NOPTS_VALUE;
}

} // namespace qm
