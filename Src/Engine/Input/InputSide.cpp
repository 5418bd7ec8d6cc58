// The input side: one record per stream of every opened input, and the decoders of those
// that need decoding, opened for the transcode and closed after it.
#include "Engine/Input/InputSide.h"

#include <algorithm>
#include <mutex>

#include "Engine/Input/DecoderThreads.h"
#include "Engine/Input/MediaFiles.h"
#include "Engine/Run/RunContext.h"
#include "Engine/Run/TranscodeState.h"
#include "Engine/Stages/OutputStage.h"
#include "Engine/TranscodeTime.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"

namespace qm {

namespace {

// With video encoding on a thread of its own the run thread and the encode thread already keep
// two processors busy, and the video decoder gets one codec thread less (on two processors its
// frame threads cost more than they win) - unless decoding is the stage that limits the
// conversion. Decoding a source costs about its compressed bits, encoding the DVD stream about
// its pixels: a source that brings at least one bit a second for every pixel a second the
// encoders code (hard H.264 at 720p and 1080p at "DVD PAL Standard Quality": about 4 and 6 on
// the bench's grain clips, against less than 0.1 on its easy pattern) keeps the decoder busier
// than the encoder (bench/README.md has the figures).
bool DecodingLimits(const AVStream& ASource, size_t AInputIndex, int64_t AFileBitRate,
                    const std::vector<std::unique_ptr<TOutputStage>>& AStages) {
    const int64_t bitRate =
        ASource.codecpar->bit_rate > 0 ? ASource.codecpar->bit_rate : AFileBitRate;
    double encodedPixels = 0;
    for (const auto& ost : AStages) {
        const AVCodecContext* e = ost->Encoder;
        if (static_cast<size_t>(ost->SourceIndex) != AInputIndex || !ost->EncodingNeeded || !e ||
            e->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        const AVRational rate = e->framerate.num > 0 && e->framerate.den > 0
                                    ? e->framerate
                                    : AVRational{e->time_base.den, std::max(1, e->time_base.num)};
        encodedPixels += double(e->width) * e->height * av_q2d(rate);
    }
    return bitRate > 0 && encodedPixels > 0 && double(bitRate) >= encodedPixels;
}

} // namespace

void TInputSide::Build() {
    int first = 0;
    for (size_t f = 0; f < FRun.InputFiles.size(); ++f) {
        AVFormatContext* ic = FRun.InputFiles[f]->Input.Get();
        TInputFileState file;
        file.FirstStreamIndex = first;
        file.StreamCount = static_cast<int32_t>(ic->nb_streams);
        file.Size = ic->pb ? std::max<int64_t>(ff::avio_size(ic->pb), 0) : 0;
        file.ContentSpan = ContentSpanUs(file.Size);
        Files.push_back(file);
        for (unsigned s = 0; s < ic->nb_streams; ++s) {
            auto ist = std::make_unique<TInputStreamState>();
            ist->FileIndex = static_cast<int32_t>(f);
            ist->StreamIndex = static_cast<int32_t>(s);
            ist->Stream = ic->streams[s];
            ist->Decoder = FRun.InputFiles[f]->Decoders[s].get();
            if (FRun.Options.RateEmulation)
                ist->StartTime = ff::av_gettime();
            Streams.push_back(std::move(ist));
        }
        first += file.StreamCount;
    }
}

TInputStreamState* TInputSide::StreamAt(int AFile, int AStream) const {
    return Streams[static_cast<size_t>(Files[static_cast<size_t>(AFile)].FirstStreamIndex +
                                       AStream)]
        .get();
}

std::string TInputSide::OpenDecoders(const std::vector<std::unique_ptr<TOutputStage>>& AStages,
                                     bool AEncodeThread) {
    for (size_t i = 0; i < Streams.size(); ++i) {
        auto& ist = *Streams[i];
        if (!ist.DecodingNeeded)
            continue;
        const AVMediaType type = ist.Stream->codecpar->codec_type;
        // The context was made for its decoder, a forced one or the stream's own.
        const AVCodec* codec = ist.Decoder ? ist.Decoder->codec : nullptr;
        if (!codec)
            return Format("Decoder (codec id %d) not found for input stream #%d.%d (%s)",
                          ist.Stream->codecpar->codec_id, ist.FileIndex, ist.StreamIndex,
                          MediaTypeName(type).c_str());
        if (type == AVMEDIA_TYPE_VIDEO && AEncodeThread)
            ChooseDecoderThreads(ist, i, AStages);
        std::lock_guard lock(CodecLock());
        if (const int ret = ff::avcodec_open2(ist.Decoder, codec, nullptr); ret < 0)
            return WithLibraryReason(
                Format("Error while opening decoder for input stream #%d.%d (%s)", ist.FileIndex,
                       ist.StreamIndex, MediaTypeName(type).c_str()),
                ret);
        ist.DecoderOpen = true;
    }
    return {};
}

void TInputSide::ChooseDecoderThreads(
    TInputStreamState& AInput, size_t AIndex,
    const std::vector<std::unique_ptr<TOutputStage>>& AStages) const {
    AVCodecContext& decoder = *AInput.Decoder;
    const int64_t fileBitRate =
        FRun.InputFiles[static_cast<size_t>(AInput.FileIndex)]->Input->bit_rate;
    const bool engineCount = FRun.Options.ThreadCountChosenByEngine; // then one per processor
    int threads = decoder.thread_count;
    if (!DecodingLimits(*AInput.Stream, AIndex, fileBitRate, AStages)) {
        if (threads > 1)
            --threads;
    } else if (engineCount) {
        // Decoding limits the conversion: frame threads for every processor and four more. The
        // pictures they decode ahead keep both cores busy while the encoder codes a hard
        // picture and the run thread scales and muxes, which one frame thread per processor
        // did not (bench/README.md, "The decoder's frame threads").
        threads = std::min(FRun.Options.ThreadCount + 4, 16);
    }
    decoder.thread_count = threads;
    // The user's count stays.
    if (!engineCount || !decoder.codec)
        return;
    const AVCodecParameters& source = *AInput.Stream->codecpar;
    const int frameThreads =
        FrameThreadsForPictures(threads, source.width, source.height, source.format);
    if (!(decoder.codec->capabilities & AV_CODEC_CAP_FRAME_THREADS)) {
        // A library that runs threads of its own (libdav1d) decodes more pictures at once the
        // more threads it has, and keeps buffers for each. Pictures too large for the budget
        // are decoded one at a time, the threads working on the parts of each (low delay), by
        // no more threads than the budget's and one per processor at least: a 4K AV1 source
        // of 8 bits 336 → 198 MiB at the same CPU (bench/README.md, "4K AV1").
        if ((decoder.codec->capabilities & AV_CODEC_CAP_OTHER_THREADS) && frameThreads < threads) {
            decoder.thread_count =
                std::min(threads, std::max(frameThreads, FRun.Options.ThreadCount));
            decoder.flags |= AV_CODEC_FLAG_LOW_DELAY;
        }
        return;
    }
    // Each frame thread holds a picture of its own: a large picture gets fewer. Where that
    // leaves one, the threads work on the parts of each picture instead (slices, the rows of
    // wavefront HEVC, the tiles of VP9), which costs no picture more.
    if (frameThreads == 1 && threads > 1 && decoder.codec &&
        (decoder.codec->capabilities & AV_CODEC_CAP_SLICE_THREADS)) {
        decoder.thread_type = FF_THREAD_SLICE;
        decoder.thread_count = std::min(threads, FRun.Options.ThreadCount);
    } else {
        decoder.thread_count = frameThreads;
    }
}

void TInputSide::CloseDecoders() {
    std::lock_guard lock(CodecLock());
    for (auto& ist : Streams) {
        if (!ist->DecoderOpen)
            continue;
        ff::avcodec_close(ist->Decoder);
        ist->DecoderOpen = false;
    }
}

TInputSide::~TInputSide() {
    CloseDecoders();
}

} // namespace qm
