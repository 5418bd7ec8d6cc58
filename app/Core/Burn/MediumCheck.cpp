/*
 * Turns a writer's medium into a verdict on writing an image, checking in a fixed order: the
 * status (no disc, busy, unsuitable), then a writable DVD profile, then blank or erasable, and
 * last whether a blank disc has room. The first check that fails gives the verdict, a Refuse with
 * its sentence.
 */
#include "Core/Burn/MediumCheck.h"

#include "Core/Disc/DiscPlan.h"

namespace qm {

namespace {

TMediumVerdict Refused(std::string AProblem) {
    return {TMediumAction::Refuse, std::move(AProblem)};
}

// What does not fit: the sizes, and the disc that would take it.
std::string TooSmall(const TDriveInfo& ADrive, int64_t AImageBytes) {
    std::string text = "The image (" + MediumSizeText(AImageBytes) + ") does not fit on the " +
                       MediumTypeName(ADrive.Medium) + " in " + ADrive.Name() +
                       ", which has room for " + MediumSizeText(ADrive.Medium.FreeBytes) + ".";
    // The double-layer hint goes only to a real disc whose image exceeds Dvd5Bytes; a
    // pseudo-drive's file gets the sizes alone.
    if (!ADrive.Medium.Pseudo)
        text += AImageBytes > Dvd5Bytes
                    ? " An image of this size needs a double-layer disc (DVD+R DL or DVD-R DL)."
                    : " Put a blank DVD in that has room for it.";
    return text;
}

} // namespace

TMediumVerdict CheckMedium(const TDriveInfo& ADrive, int64_t AImageBytes, bool AAllowBlanking,
                           const std::string& AHowToAllow) {
    const TMedium& m = ADrive.Medium;
    const std::string where = " in " + ADrive.Name();
    switch (m.Status) {
    case TMediumStatus::None:
        return Refused("There is no disc" + where + ". Put a blank DVD in.");
    case TMediumStatus::Busy:
        return Refused("The writer " + ADrive.Name() +
                       " is not ready yet (it may still be reading the disc). "
                       "Wait a moment and try again.");
    case TMediumStatus::Unsuitable:
        return Refused("The " + MediumTypeName(m) + where +
                       " cannot be written. Put a blank DVD in.");
    // Every status not named above, Blank among them, goes on to the checks below.
    default:
        break;
    }
    if (!IsWritableDvdProfile(m.Profile))
        return Refused("The disc" + where + " is a " + MediumTypeName(m) +
                       ", which cannot take a DVD image. Put a blank DVD±R or DVD±RW in.");
    // A non-blank medium that is not erasable is refused whatever AAllowBlanking says; an erasable
    // one gets BlankFirst, or a refusal naming AHowToAllow.
    if (m.Status != TMediumStatus::Blank) {
        const std::string holds = m.UsedBytes > 0
                                      ? " holds " + MediumSizeText(m.UsedBytes) + " already"
                                      : " is not blank";
        if (!m.Erasable)
            return Refused("The " + MediumTypeName(m) + where + holds +
                           " and cannot be erased. Put a blank disc in.");
        const std::string what =
            m.Pseudo ? "The file " + ADrive.Address.substr(6) : "The " + MediumTypeName(m) + where;
        if (!AAllowBlanking)
            return Refused(what + holds + ". " + (m.Pseudo ? "Write over it" : "Erase it") +
                           " only if you no longer "
                           "need what is on it (" +
                           AHowToAllow + "), or use another.");
        // Its size after erasing is known only then; the write checks it once more.
        return {TMediumAction::BlankFirst, what + holds + "; all of it will be lost."};
    }
    // Only a blank medium is measured here: FreeBytes against the image, with equal sizes fitting.
    if (AImageBytes > m.FreeBytes)
        return Refused(TooSmall(ADrive, AImageBytes));
    return {TMediumAction::Write, {}};
}

} // namespace qm
