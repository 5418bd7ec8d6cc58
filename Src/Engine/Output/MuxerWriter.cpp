// The muxer writer: a stage's packets through its bitstream filters into the muxer,
// directly or in turn behind the encode thread.
#include "Engine/Output/MuxerWriter.h"

#include <algorithm>

#include "Engine/Input/MediaFiles.h"
#include "Engine/Stages/EncodePipeline.h"
#include "Engine/Stages/OutputStage.h"
#include "Engine/Stages/StageContext.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"

namespace qm {

void TMuxerWriter::Write(TOutputStage& AOutput, AVPacket& APacket) {
    FilterAndWrite(AOutput, APacket, 0);
}

void TMuxerWriter::FilterAndWrite(TOutputStage& AOutput, AVPacket& APacket, size_t AFilter) {
    if (AFilter == AOutput.BitstreamFilters.size()) {
        // A filter may count in a time base of its own (one sample of sound).
        if (AFilter > 0)
            ff::av_packet_rescale_ts(&APacket, AOutput.BitstreamFilters.back()->time_base_out,
                                     AOutput.Stream->time_base);
        WriteFiltered(AOutput, APacket);
        return;
    }
    AVBSFContext* bsf = AOutput.BitstreamFilters[AFilter].get();
    // The filter takes the packet's data; kept to be written unfiltered when it fails.
    TPacketPtr unfiltered(ff::av_packet_clone(&APacket));
    if (!unfiltered)
        throw FFmpegException("Could not copy a packet");
    const int sent = ff::av_bsf_send_packet(bsf, &APacket);
    if (sent < 0)
        FilterFailed(AOutput, *bsf, sent);
    if (sent >= 0 && DrainFilter(AOutput, AFilter))
        return;
    ff::av_packet_rescale_ts(unfiltered.get(), bsf->time_base_in, bsf->time_base_out);
    FilterAndWrite(AOutput, *unfiltered, AFilter + 1);
}

bool TMuxerWriter::DrainFilter(TOutputStage& AOutput, size_t AFilter) {
    AVBSFContext* bsf = AOutput.BitstreamFilters[AFilter].get();
    TPacketPtr filtered(ff::av_packet_alloc());
    if (!filtered)
        throw FFmpegException("av_packet_alloc failed");
    // A filter may hold a packet back (nothing yet) or split it (several).
    for (int given = 0;; ++given) {
        const int ret = ff::av_bsf_receive_packet(bsf, filtered.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            FilterFailed(AOutput, *bsf, ret);
            return given > 0; // what it gave stands for the packet
        }
        FilterAndWrite(AOutput, *filtered, AFilter + 1);
        ff::av_packet_unref(filtered.get());
    }
}

void TMuxerWriter::FilterFailed(const TOutputStage& AOutput, const AVBSFContext& AFilter,
                                int AError) {
    const char* codec =
        AOutput.EncodingNeeded && AOutput.Encoder->codec ? AOutput.Encoder->codec->name : "copy";
    const std::string text = OpenErrorMessage(
        Format("%s failed for stream %d, codec %s", AFilter.filter->name, AOutput.Index, codec),
        AError);
    if (FRun.Options.ExitOnError)
        throw FFmpegException(text);
    Log(FRun.LogSender, llWarning, text + "; the packet is written unfiltered");
}

void TMuxerWriter::FlushFilters(const std::vector<std::unique_ptr<TOutputStage>>& AStages) {
    // In chain order: what a filter still holds passes through the filters after it
    // before those are flushed in turn.
    for (auto& ost : AStages)
        for (size_t f = 0; f < ost->BitstreamFilters.size(); ++f) {
            const int ret = ff::av_bsf_send_packet(ost->BitstreamFilters[f].get(), nullptr);
            if (ret < 0)
                FilterFailed(*ost, *ost->BitstreamFilters[f], ret);
            else
                DrainFilter(*ost, f);
        }
}

void TMuxerWriter::WriteFiltered(TOutputStage& AOutput, AVPacket& APacket) {
    const int64_t at = APacket.pts != AV_NOPTS_VALUE ? APacket.pts : APacket.dts;
    if (at != AV_NOPTS_VALUE)
        AOutput.WrittenEnd = std::max(AOutput.WrittenEnd, at + APacket.duration);
    if (FRun.Pipeline)
        FRun.Pipeline->Write(AOutput, APacket); // in the order of the calls, whatever encodes first
    else
        Mux(AOutput, APacket);
}

void TMuxerWriter::Mux(TOutputStage& AOutput, AVPacket& APacket) {
    ForgetLibraryError(); // a refused packet is told with the muxer's own words
    const int ret = ff::av_interleaved_write_frame(AOutput.File->Output.Get(), &APacket);
    if (ret < 0)
        throw FFmpegException(OpenErrorMessage("av_interleaved_write_frame()", ret));
}

} // namespace qm
