// Names that a screen reader reads for buttons: their caption without the access key's '&', or,
// for a button that shows a picture or a sign ("◀") instead of words, its tooltip.
#pragma once

class QWidget;

namespace qm {

// Every button under ARoot without a name of its own gets one.
void NameButtons(QWidget& ARoot);

} // namespace qm
