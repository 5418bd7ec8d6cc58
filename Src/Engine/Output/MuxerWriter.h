// The muxer writer: a stage's packets through its bitstream filters into the muxer,
// directly or, while video encodes on a thread of its own, in the order of the calls.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Entries/MediaPtr.h"

namespace qm {

class TOutputStage;
class TStageContext;

class TMuxerWriter {
public:
    explicit TMuxerWriter(TStageContext& ARun) : FRun(ARun) {}

    // Through AOutput's bitstream filters into the muxer (or behind the encode thread).
    void Write(TOutputStage& AOutput, AVPacket& APacket);
    // At the end: what the filters of AStages still hold.
    void FlushFilters(const std::vector<std::unique_ptr<TOutputStage>>& AStages);
    // One packet into its output file's muxer.
    void Mux(TOutputStage& AOutput, AVPacket& APacket);

private:
    // APacket through the filters from AFilter on; a filter that fails lets it pass as it is.
    void FilterAndWrite(TOutputStage& AOutput, AVPacket& APacket, size_t AFilter);
    // Every packet filter AFilter gives now on to the next; false when it failed before
    // giving any.
    bool DrainFilter(TOutputStage& AOutput, size_t AFilter);
    void FilterFailed(const TOutputStage& AOutput, const AVBSFContext& AFilter, int AError);
    void WriteFiltered(TOutputStage& AOutput, AVPacket& APacket);

    TStageContext& FRun;
};

} // namespace qm
