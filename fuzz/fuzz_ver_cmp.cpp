// The version grammar and order.  Byte 0 even: the rest is up to three
// texts split at NUL bytes, any bytes.  The results are -1, 0 or 1; a text
// ending in "T" is always newer; an invalid one compares as 0; a version
// equals itself; and among versions of one form and customisation kind the
// order is that of a total order (opposite both ways, transitive).
// Byte 0 odd: two versions are built from the rest by the grammar; each
// parses into the type and value it was built from, and of two with the
// same type the one with the larger release, base, P, L and revision
// numbers, in that order, is the newer.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "package/ver_cmp.h"

using upd::fuzz::Require;
using upd::fuzz::Text;

namespace {

bool EndsWithT(const std::string& s) {
    return !s.empty() && s.back() == 'T';
}

int Cmp(const std::string& a, const std::string& b) {
    auto ta = Text(a.data(), a.size());
    auto tb = Text(b.data(), b.size());
    const int r = ver_cmp_Compare(ta.get(), tb.get());
    Require(r >= -1 && r <= 1);
    return r;
}

void CheckTexts(std::string_view rest) {
    std::vector<std::string> texts;
    for (size_t start = 0; texts.size() < 3 && start <= rest.size();) {
        const size_t end = std::min(rest.find('\0', start), rest.size());
        texts.emplace_back(rest.substr(start, end - start));
        start = end + 1;
    }
    std::vector<VER_CMP_VERSION_S> parsed(texts.size());
    std::vector<int> valid(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        auto t = Text(texts[i].data(), texts[i].size());
        valid[i] = ver_cmp_Parse(t.get(), &parsed[i]);
        Require(valid[i] == 0 || valid[i] == 1);
        if (valid[i] == 0) continue;
        const VER_CMP_VERSION_S& v = parsed[i];
        Require(v.bWide == 0 || v.bWide == 1);
        Require(v.bCustom == 0 || v.bCustom == 1);
        Require(v.szType[6] == '\0' && v.szValue[9] == '\0');
        Require(v.szValue[0] >= '0' && v.szValue[0] <= '5');
    }
    Require(ver_cmp_Compare(nullptr, "B3119") == -1 && ver_cmp_Compare("B3119", nullptr) == -1);

    const auto plain = [&](size_t i) { return !EndsWithT(texts[i]) && valid[i] == 1; };
    const auto sameKind = [&](size_t i, size_t j) {
        return parsed[i].bWide == parsed[j].bWide && parsed[i].bCustom == parsed[j].bCustom;
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        for (size_t j = 0; j < texts.size(); ++j) {
            const int r = Cmp(texts[i], texts[j]);
            if (EndsWithT(texts[i]) || EndsWithT(texts[j])) {
                Require(r == 1);
            } else if (valid[i] == 0 || valid[j] == 0) {
                Require(r == 0);
            } else if (i == j || texts[i] == texts[j]) {
                Require(r == 0);
            } else if (sameKind(i, j)) {
                const int back = Cmp(texts[j], texts[i]);
                Require(r == 1 ? back == -1 : r == 0 ? back == 0 : back != 0);
            }
        }
    }
    if (texts.size() == 3 && plain(0) && plain(1) && plain(2) && sameKind(0, 1) && sameKind(1, 2)) {
        if (Cmp(texts[0], texts[1]) == 1 && Cmp(texts[1], texts[2]) == 1)
            Require(Cmp(texts[0], texts[2]) == 1);
        if (Cmp(texts[0], texts[1]) == 0 && Cmp(texts[1], texts[2]) == 0)
            Require(Cmp(texts[0], texts[2]) == 0);
    }
}

// Reads bytes of the input in turn, zero once it is used up.
class Bytes {
  public:
    explicit Bytes(std::string_view data) : data_(data) {}
    unsigned Next() { return pos_ < data_.size() ? static_cast<unsigned char>(data_[pos_++]) : 0; }
    char Digit() { return static_cast<char>('0' + Next() % 10); }
    std::string Digits(size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += Digit();
        return s;
    }

  private:
    std::string_view data_;
    size_t pos_ = 0;
};

struct Built {
    std::string text;
    std::string type;   // as the grammar fills it
    std::string value;  // release, base, P, L, revision
    int bCustom;
    int bWide;
};

Built Build(Bytes& in) {
    static constexpr std::string_view kLetters = "DATCBREF";
    static constexpr std::string_view kDigits = "01234455";
    const size_t letter = in.Next() % kLetters.size();
    const unsigned shape = in.Next();
    Built b{};
    b.bWide = static_cast<int>(shape & 1);
    const std::string type = in.Digits(b.bWide ? 3 : 2);
    const std::string base = in.Digits(2);
    b.text = std::string(1, kLetters[letter]) + type + base;
    std::string p = "00";
    std::string l = "00";
    std::string id = "000";
    std::string rev = "00";
    if ((shape & 2) != 0) {
        p = in.Digits(2);
        b.text += "P" + p;
    }
    if ((shape & 4) != 0) {
        l = in.Digits(2);
        b.text += "L" + l;
    }
    if ((shape & 8) != 0) {
        id = in.Digits(3);
        rev = in.Digits(2);
        b.text += "C" + id + rev;
        // After an "L" group the customisation is kept but does not count.
        b.bCustom = (shape & 4) == 0 ? 1 : 0;
    }
    b.type = type + id;
    b.value = std::string(1, kDigits[letter]) + base + p + l + rev;
    return b;
}

void CheckBuilt(std::string_view rest) {
    Bytes in(rest);
    const Built a = Build(in);
    const Built b = Build(in);
    for (const Built* p : {&a, &b}) {
        VER_CMP_VERSION_S v;
        Require(ver_cmp_Parse(p->text.c_str(), &v) == 1);
        Require(v.szType == p->type && v.szValue == p->value);
        Require(v.bCustom == p->bCustom && v.bWide == p->bWide);
    }
    if (a.type != b.type || a.bCustom != b.bCustom || a.bWide != b.bWide) return;
    const int want = a.value > b.value ? 1 : a.value < b.value ? -1 : 0;
    Require(Cmp(a.text, b.text) == want);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    upd::fuzz::QuietConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1024) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        CheckTexts(rest);
    } else {
        CheckBuilt(rest);
    }
    return 0;
}
