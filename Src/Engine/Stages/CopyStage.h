// The stream-copy stage: an input packet written unchanged with its times moved into the
// output stream.
#pragma once

#include "Engine/Stages/OutputStage.h"

namespace qm {

class TCopyStage : public TOutputStage {
public:
    using TOutputStage::TOutputStage;

    // The output stream takes the source's codec parameters; refuses what needs decoding.
    void Prepare(TInputStreamState& AInput) override;
    void TakePacket(const TInputStreamState& AInput, const AVPacket& APacket) override;
};

} // namespace qm
