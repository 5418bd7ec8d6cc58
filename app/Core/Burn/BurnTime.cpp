/*
 * Estimates burn times. A stdio: address or a pseudo medium uses the file rate. Otherwise a
 * requested speed is capped by the medium's rate, and with no speed given the medium's rate or a
 * default is used. ExpectBurnTimes turns a byte count and a rate into write and verify seconds.
 */
#include "Core/Burn/BurnTime.h"

#include <algorithm>

#include "Core/Burn/BurnStep.h"

namespace qm {

double ExpectedWriteRate(const std::string& AAddress, int ASpeed, const TMedium* AMedium) {
    if (AAddress.rfind("stdio:", 0) == 0 || (AMedium && AMedium->Pseudo))
        return FileBytesPerSecond;
    const double most =
        AMedium && AMedium->WriteBytesPerSecond > 0 ? AMedium->WriteBytesPerSecond : 0;
    if (ASpeed > 0)
        return most > 0 ? std::min(most, ASpeed * DvdSpeedBytes) : ASpeed * DvdSpeedBytes;
    return most > 0 ? most : UnknownWriterBytesPerSecond;
}

TBurnTimes ExpectBurnTimes(int64_t ABytes, double AWriteRate, bool AVerify) {
    TBurnTimes t;
    if (ABytes <= 0 || AWriteRate <= 0)
        return t;
    const auto bytes = static_cast<double>(ABytes);
    t.Write = bytes / AWriteRate;
    if (AVerify)
        t.Verify = bytes * (2 / AWriteRate + 1 / FileBytesPerSecond + 2 / HashBytesPerSecond);
    return t;
}

} // namespace qm
