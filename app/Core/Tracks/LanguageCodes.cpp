/*
 * Reduces a media file's language tag to a two-letter ISO 639-1 code, using a table that pairs ISO
 * 639-2 three-letter codes with their two-letter ones. TwoLetterLanguage cuts the tag at the first
 * '-' or '_', lowercases it and accepts only letters. A two-letter code must appear as the second
 * member of some pair, and a three-letter code as the first member. Any other input gives an empty
 * string, which callers take as an unknown language.
 */
#include "Core/Tracks/LanguageCodes.h"

#include <cstring>

#include "Platform/Text.h"

namespace qm {

namespace {

// ISO 639-2 code, ISO 639-1 code; the bibliographic variants beside the terminology ones.
constexpr const char* Pairs[][2] = {
    {"aar", "aa"}, {"abk", "ab"}, {"afr", "af"}, {"aka", "ak"}, {"alb", "sq"}, {"sqi", "sq"},
    {"amh", "am"}, {"ara", "ar"}, {"arg", "an"}, {"arm", "hy"}, {"hye", "hy"}, {"asm", "as"},
    {"ava", "av"}, {"ave", "ae"}, {"aym", "ay"}, {"aze", "az"}, {"bak", "ba"}, {"bam", "bm"},
    {"baq", "eu"}, {"eus", "eu"}, {"bel", "be"}, {"ben", "bn"}, {"bis", "bi"}, {"bos", "bs"},
    {"bre", "br"}, {"bul", "bg"}, {"bur", "my"}, {"mya", "my"}, {"cat", "ca"}, {"cha", "ch"},
    {"che", "ce"}, {"chi", "zh"}, {"zho", "zh"}, {"chu", "cu"}, {"chv", "cv"}, {"cor", "kw"},
    {"cos", "co"}, {"cre", "cr"}, {"cze", "cs"}, {"ces", "cs"}, {"dan", "da"}, {"div", "dv"},
    {"dut", "nl"}, {"nld", "nl"}, {"dzo", "dz"}, {"eng", "en"}, {"epo", "eo"}, {"est", "et"},
    {"ewe", "ee"}, {"fao", "fo"}, {"fij", "fj"}, {"fin", "fi"}, {"fre", "fr"}, {"fra", "fr"},
    {"fry", "fy"}, {"ful", "ff"}, {"geo", "ka"}, {"kat", "ka"}, {"ger", "de"}, {"deu", "de"},
    {"gla", "gd"}, {"gle", "ga"}, {"glg", "gl"}, {"glv", "gv"}, {"gre", "el"}, {"ell", "el"},
    {"grn", "gn"}, {"guj", "gu"}, {"hat", "ht"}, {"hau", "ha"}, {"heb", "he"}, {"her", "hz"},
    {"hin", "hi"}, {"hmo", "ho"}, {"hrv", "hr"}, {"hun", "hu"}, {"ibo", "ig"}, {"ice", "is"},
    {"isl", "is"}, {"ido", "io"}, {"iii", "ii"}, {"iku", "iu"}, {"ile", "ie"}, {"ina", "ia"},
    {"ind", "id"}, {"ipk", "ik"}, {"ita", "it"}, {"jav", "jv"}, {"jpn", "ja"}, {"kal", "kl"},
    {"kan", "kn"}, {"kas", "ks"}, {"kau", "kr"}, {"kaz", "kk"}, {"khm", "km"}, {"kik", "ki"},
    {"kin", "rw"}, {"kir", "ky"}, {"kom", "kv"}, {"kon", "kg"}, {"kor", "ko"}, {"kua", "kj"},
    {"kur", "ku"}, {"lao", "lo"}, {"lat", "la"}, {"lav", "lv"}, {"lim", "li"}, {"lin", "ln"},
    {"lit", "lt"}, {"ltz", "lb"}, {"lub", "lu"}, {"lug", "lg"}, {"mac", "mk"}, {"mkd", "mk"},
    {"mah", "mh"}, {"mal", "ml"}, {"mao", "mi"}, {"mri", "mi"}, {"mar", "mr"}, {"may", "ms"},
    {"msa", "ms"}, {"mlg", "mg"}, {"mlt", "mt"}, {"mon", "mn"}, {"nau", "na"}, {"nav", "nv"},
    {"nbl", "nr"}, {"nde", "nd"}, {"ndo", "ng"}, {"nep", "ne"}, {"nno", "nn"}, {"nob", "nb"},
    {"nor", "no"}, {"nya", "ny"}, {"oci", "oc"}, {"oji", "oj"}, {"ori", "or"}, {"orm", "om"},
    {"oss", "os"}, {"pan", "pa"}, {"per", "fa"}, {"fas", "fa"}, {"pli", "pi"}, {"pol", "pl"},
    {"por", "pt"}, {"pus", "ps"}, {"que", "qu"}, {"roh", "rm"}, {"rum", "ro"}, {"ron", "ro"},
    {"run", "rn"}, {"rus", "ru"}, {"sag", "sg"}, {"san", "sa"}, {"sin", "si"}, {"slo", "sk"},
    {"slk", "sk"}, {"slv", "sl"}, {"sme", "se"}, {"smo", "sm"}, {"sna", "sn"}, {"snd", "sd"},
    {"som", "so"}, {"sot", "st"}, {"spa", "es"}, {"srd", "sc"}, {"srp", "sr"}, {"ssw", "ss"},
    {"sun", "su"}, {"swa", "sw"}, {"swe", "sv"}, {"tah", "ty"}, {"tam", "ta"}, {"tat", "tt"},
    {"tel", "te"}, {"tgk", "tg"}, {"tgl", "tl"}, {"tha", "th"}, {"tib", "bo"}, {"bod", "bo"},
    {"tir", "ti"}, {"ton", "to"}, {"tsn", "tn"}, {"tso", "ts"}, {"tuk", "tk"}, {"tur", "tr"},
    {"twi", "tw"}, {"uig", "ug"}, {"ukr", "uk"}, {"urd", "ur"}, {"uzb", "uz"}, {"ven", "ve"},
    {"vie", "vi"}, {"vol", "vo"}, {"wel", "cy"}, {"cym", "cy"}, {"wln", "wa"}, {"wol", "wo"},
    {"xho", "xh"}, {"yid", "yi"}, {"yor", "yo"}, {"zha", "za"}, {"zul", "zu"},
};

} // namespace

std::string TwoLetterLanguage(const std::string& ATag) {
    std::string code;
    // Only the part before the first separator is kept, so "pt_BR" gives "pt" and "en-US" gives
    // "en"; a tag starting with '-' leaves code empty.
    for (char c : ATag) {
        if (c == '-' || c == '_')
            break;
        code += AsciiLower(c);
    }
    // Digits or other characters reject the whole tag; an empty code passes this loop and reaches
    // the final empty return.
    for (char c : code)
        if (c < 'a' || c > 'z')
            return {};
    // A well-formed two-letter tag is returned only if some pair lists it: "FR" becomes "fr" and
    // is kept, while "xx" gives "".
    if (code.size() == 2) {
        for (const auto& pair : Pairs)
            if (code == pair[1])
                return code;
        return {};
    }
    // The bibliographic and terminology codes both map to the same two letters, so "fre" and "fra"
    // each give "fr"; codes absent from the table, such as "und", give "".
    if (code.size() == 3)
        for (const auto& pair : Pairs)
            if (code == pair[0])
                return pair[1];
    // Lengths other than two or three, such as "engl" or "", end here.
    return {};
}

} // namespace qm
