// Even loudness: before a title is encoded its sound is read once, each track measured as
// the audio stage will convert it, and the gain that brings the title to the target is set
// for every audio stage. The pass reads the inputs anew, so the conversion starts from the
// same place as without it; a pause waits and a stop ends it as in the main loop.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "Engine/FFmpeg.h"
#include "Engine/Input/InputSide.h"
#include "Engine/Input/MediaFiles.h"
#include "Engine/Run/TranscodeState.h"
#include "Engine/Stages/AudioStage.h"
#include "Engine/Stages/LoudnessMeter.h"
#include "Engine/TranscodeTime.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"

namespace qm {

namespace {

// A stream of the file read again is one the engine opened: sound where it found sound (a
// parser may still correct the codec's name, as the engine's reading did).
bool SameStream(const AVStream& AOpened, const AVStream& AReadAgain) {
    const AVMediaType type = AReadAgain.codecpar->codec_type;
    return type == AVMEDIA_TYPE_UNKNOWN || type == AOpened.codecpar->codec_type;
}

} // namespace

// One audio stage's track while its input is read for measuring.
struct TCustomFFmpeg::TMeasuredTrack {
    TInputStreamState* Source = nullptr;
    std::unique_ptr<TLoudnessMeter> Meter;
    TCodecContextPtr Decoder;
    bool Reached = false; // samples of the part to convert have come
    bool Ended = false;   // past the part's end
};

void TCustomFFmpeg::MeasureLoudness() {
    FRun.AudioGainDb = Options.AudioGainDb;
    {
        std::lock_guard lock(FRunLock);
        FLoudness = TLoudness();
    }
    if (std::isnan(Options.LoudnessTarget))
        return;
    std::vector<TMeasuredTrack> tracks;
    double ceiling = TruePeakCeiling;
    for (const auto& ost : FRun.State->OutputStreams)
        if (ost->EncodingNeeded && ost->Encoder->codec_type == AVMEDIA_TYPE_AUDIO) {
            const AVCodecDescriptor* codec = ff::avcodec_descriptor_get(ost->Encoder->codec_id);
            if (!codec || !(codec->props & AV_CODEC_PROP_LOSSLESS))
                ceiling = TruePeakCeiling - LossyPeakMargin;
            TMeasuredTrack& track = tracks.emplace_back();
            track.Source = FRun.Input->Streams[static_cast<size_t>(ost->SourceIndex)].get();
            track.Meter = std::make_unique<TLoudnessMeter>(*ost->Encoder);
        }
    if (tracks.empty())
        return;
    std::vector<TTrackLoudness> measured;
    try {
        // Generated silence is not read: it stays silent.
        for (int f = 0; f < FInputFileCount && !FStopRequested; ++f)
            if (!InputFiles[static_cast<size_t>(f)]->Endless)
                MeasureFile(f, tracks);
        if (FStopRequested)
            return;
        for (TMeasuredTrack& track : tracks)
            measured.push_back(track.Meter->Finish());
    } catch (const FFmpegException& e) {
        // The title is still made, at its own level.
        Log(this, llWarning, std::string(e.what()) + "; the sound keeps its own level");
        return;
    }
    const TLoudness loudness = PlanLoudness(measured, Options.LoudnessTarget, ceiling);
    FRun.AudioGainDb = loudness.Gain;
    {
        std::lock_guard lock(FRunLock);
        FLoudness = loudness;
    }
    if (loudness.Silent())
        Log(this, llInfo, "Loudness: the sound is silent and keeps its level");
    else
        LogF(this, llInfo, "Loudness: %.1f LUFS, true peak %.1f dBTP; gain %+.1f dB%s",
             loudness.Integrated, loudness.TruePeak, loudness.Gain,
             loudness.PeakLimited ? " (held back by the peak)" : "");
}

void TCustomFFmpeg::MeasureFile(int AFile, std::vector<TMeasuredTrack>& ATracks) {
    const TInputFile& file = *InputFiles[static_cast<size_t>(AFile)];
    // The streams' parameters are those the engine found when it opened the file: finding
    // them again would decode pictures (a long wait on 4K) for a pass that reads only sound.
    TFormatInput in;
    int ret = in.Open(file.FileName, file.Input->iformat);
    if (ret < 0)
        throw FFmpegException(WithLibraryReason(
            file.FileName + ": the sound cannot be read to measure its loudness", ret));
    if (file.SeekTime != AV_NOPTS_VALUE)
        ff::av_seek_frame(in.Get(), -1, file.SeekTime, AVSEEK_FLAG_BACKWARD);
    // The streams of this file that are measured, by index. A demuxer numbers them in the
    // same order when it reads the file again, also those it finds only while reading.
    std::vector<TMeasuredTrack*> byStream(file.Input->nb_streams, nullptr);
    for (TMeasuredTrack& track : ATracks) {
        const TInputStreamState& source = *track.Source;
        if (source.FileIndex != AFile)
            continue;
        track.Decoder =
            NewDecoder(*source.Stream, source.Decoder ? source.Decoder->codec : nullptr);
        {
            std::lock_guard lock(CodecLock());
            ret = ff::avcodec_open2(track.Decoder.get(), track.Decoder->codec, nullptr);
        }
        if (ret < 0)
            throw FFmpegException(WithLibraryReason(
                file.FileName + ": the sound cannot be decoded to measure its loudness", ret));
        byStream[static_cast<size_t>(source.StreamIndex)] = &track;
    }
    ReadForMeasuring(AFile, in.Get(), byStream);
}

void TCustomFFmpeg::ReadForMeasuring(int AFile, AVFormatContext* AInput,
                                     std::vector<TMeasuredTrack*>& AByStream) {
    TPacketPtr packet(ff::av_packet_alloc());
    TFramePtr frame(ff::av_frame_alloc());
    if (!packet || !frame)
        throw FFmpegException("The loudness of the sound cannot be measured: out of memory");
    const int64_t offset = InputTsOffsets[static_cast<size_t>(AFile)];
    const AVFormatContext& opened = *InputFiles[static_cast<size_t>(AFile)]->Input.Get();
    const double length = opened.duration > 0 ? static_cast<double>(opened.duration) : 0;
    int64_t lastReport = 0;
    auto decode = [&](TMeasuredTrack& ATrack, const AVPacket* APacket) {
        if (ff::avcodec_send_packet(ATrack.Decoder.get(), APacket) < 0)
            return; // a damaged packet: the conversion will say so
        while (ff::avcodec_receive_frame(ATrack.Decoder.get(), frame.get()) >= 0) {
            // The decoder's times are in the stream's base as the engine opened it.
            MeasureFrame(ATrack, *frame, ATrack.Source->Stream->time_base, offset);
            ff::av_frame_unref(frame.get());
        }
    };
    auto allEnded = [&] {
        return std::all_of(AByStream.begin(), AByStream.end(),
                           [](const TMeasuredTrack* t) { return !t || t->Ended; });
    };
    while (!FStopRequested && !allEnded() && ff::av_read_frame(AInput, packet.get()) >= 0) {
        CheckPause();
        const int index = packet->stream_index;
        if (index >= 0 && static_cast<size_t>(index) < AByStream.size() &&
            AByStream[size_t(index)] &&
            SameStream(*AByStream[size_t(index)]->Source->Stream, *AInput->streams[index])) {
            decode(*AByStream[size_t(index)], packet.get());
            const int64_t now = ff::av_gettime();
            if (MeasureNotify && length > 0 && now - lastReport >= ProgressIntervalUs &&
                packet->pts != AV_NOPTS_VALUE) {
                lastReport = now;
                const int64_t at = ff::av_rescale_q(packet->pts, AInput->streams[index]->time_base,
                                                    MicrosecondBase);
                MeasureNotify(this, std::clamp(static_cast<double>(
                                                   at - std::max<int64_t>(opened.start_time, 0)) /
                                                   length,
                                               0.0, 1.0));
            }
        }
        ff::av_packet_unref(packet.get());
    }
    for (TMeasuredTrack* track : AByStream)
        if (track && !FStopRequested)
            decode(*track, nullptr);
}

void TCustomFFmpeg::MeasureFrame(TMeasuredTrack& ATrack, const AVFrame& AFrame,
                                 AVRational ATimeBase, int64_t AOffset) {
    if (AFrame.sample_rate <= 0 || ATrack.Ended)
        return;
    // Only the part that is converted counts.
    const int64_t ts = AFrame.best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) {
        ATrack.Meter->Take(AFrame, 0, AFrame.nb_samples);
        return;
    }
    const int64_t start = ff::av_rescale_q(ts, ATimeBase, MicrosecondBase) + AOffset;
    const int64_t end = start + int64_t(1000000) * AFrame.nb_samples / AFrame.sample_rate;
    int64_t from = start, to = end;
    if (!FRun.Input->ClipToTrim(*ATrack.Source, from, to)) {
        ATrack.Ended = ATrack.Reached;
        return;
    }
    ATrack.Reached = true;
    const auto sampleAt = [&](int64_t AUs) {
        return static_cast<int>(std::clamp<int64_t>((AUs - start) * AFrame.sample_rate / 1000000, 0,
                                                    AFrame.nb_samples));
    };
    ATrack.Meter->Take(AFrame, sampleAt(from), sampleAt(to) - sampleAt(from));
}

} // namespace qm
