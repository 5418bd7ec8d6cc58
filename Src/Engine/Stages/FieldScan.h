// Scaling an interlaced picture one field at a time, so that no line of one field is
// blended into the other's.
#pragma once

#include <cstdint>

struct SwsContext;

namespace qm {

class TStageContext;
struct TInputStreamState;
class TVideoStage;

// How an interlaced source is encoded: interlaced with its field order (AOutput.Interlaced,
// the encoder's flags) when the frame rate stays, else deinterlaced first by the filters
// (AOutput.DeinterlaceFirst), as also where the filters work on whole pictures
// (AWholePictures: turned or tone mapped). Progressive sources, the engine's own "deinterlace"
// and a chain of the user's filters leave everything as it is.
void ChooseScan(const TStageContext& ARun, bool AFiltersActive, bool AWholePictures,
                TVideoStage& AOutput, const TInputStreamState& AInput);
// The output's encoder codes interlaced frames with that field order (interlaced DCT and
// motion estimation, the alternate scan where the encoder has it).
void CodeInterlaced(TVideoStage& AOutput, bool ATopFieldFirst);
// Whether the scaler of an output works field by field: an interlaced one whose scaled
// heights have whole chroma lines in each field.
bool ScalesByField(bool AInterlaced, int AInputHeight, int AOutputHeight);

// Scales the AHeight lines of ASource into ATarget as two pictures of every other line; the
// scaler is made for half the heights.
void ScaleFields(SwsContext* AScaler, const uint8_t* const ASource[4], const int ASourceStride[4],
                 int AHeight, uint8_t* const ATarget[4], const int ATargetStride[4]);

} // namespace qm
