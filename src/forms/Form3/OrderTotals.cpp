#include "forms/Form3/OrderTotals.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>

namespace app {
namespace {

using Int = Cents;
constexpr int kMaxDigits = 30;   // cents beyond 10^30 are not shown (no line item is that big)

Int Pow10(int n) {
    Int r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

// v = digits * 10^exponent, digits the shortest decimal form's (at most 17).
bool Decimal(double v, Int& digits, int& exponent) {
    if (!std::isfinite(v)) return false;
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::scientific);
    if (res.ec != std::errc()) return false;
    *res.ptr = '\0';   // the exponent is read up to here
    const char* p = buf;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    Int d = 0;
    int fraction = 0;
    bool afterPoint = false;
    for (; p < res.ptr && *p != 'e'; ++p) {
        if (*p == '.') {
            afterPoint = true;
            continue;
        }
        d = d * 10 + (*p - '0');
        if (afterPoint) ++fraction;
    }
    const int e = p < res.ptr ? std::atoi(p + 1) : 0;
    digits = negative ? -d : d;
    exponent = e - fraction;
    return true;
}

Int Abs(Int v) { return v < 0 ? -v : v; }

}  // namespace

namespace {

// Most numbers a clerk types have at most three decimals: then x is k / 1000 exactly as the
// shortest form reads (below 2^33 two such decimals are never one double apart).
bool Thousandths(double x, int64_t& k) {
    if (!(std::fabs(x) < 8589934592.0)) return false;
    const double t = std::round(x * 1000.0);
    if (t / 1000.0 != x) return false;
    k = static_cast<int64_t>(t);
    return true;
}

}  // namespace

std::optional<Int> LineCents(double quantity, double unitPrice) {
    int64_t kq = 0, kp = 0;
    if (Thousandths(quantity, kq) && Thousandths(unitPrice, kp) && std::llabs(kq) < 3000000000LL &&
        std::llabs(kp) < 3000000000LL) {
        // Thousandths times thousandths: cents are the product over 10^4, half away from zero.
        const int64_t product = kq * kp;
        const int64_t magnitude = product < 0 ? -product : product;
        int64_t q = magnitude / 10000;
        if (2 * (magnitude % 10000) >= 10000) ++q;
        return Int(product < 0 ? -q : q);
    }
    return LineCentsByDigits(quantity, unitPrice);
}

std::optional<Int> LineCentsByDigits(double quantity, double unitPrice) {
    Int a = 0, b = 0;
    int ea = 0, eb = 0;
    if (!Decimal(quantity, a, ea) || !Decimal(unitPrice, b, eb)) return std::nullopt;
    if (a == 0 || b == 0) return Int(0);
    const Int product = a * b;   // at most 34 digits: fits in 127 bits
    int shift = ea + eb + 2;     // to cents
    if (shift >= 0) {
        // The digits of product plus shift must stay within the bound.
        int digits = 0;
        for (Int t = Abs(product); t > 0; t /= 10) ++digits;
        if (digits + shift > kMaxDigits) return std::nullopt;
        return product * Pow10(shift);
    }
    if (-shift > 36) return Int(0);   // less than half a cent: |product| < 10^34
    const Int div = Pow10(-shift);
    Int q = Abs(product) / div;
    const Int r = Abs(product) % div;
    if (2 * r >= div) ++q;   // half away from zero
    return product < 0 ? -q : q;
}

OrderTotal TotalOf(const PositionCollection& positions) {
    OrderTotal t;
    t.count = positions.Count();
    Int sum = 0;
    bool ok = true;
    const Int bound = Pow10(kMaxDigits);
    positions.ForEachItemFields([&](const PositionCollection::ItemFields& f) {
        if (!ok || !f.position) return;
        const std::optional<Int> c = LineCents(f.quantity, f.unitPrice);
        if (!c) {
            ok = false;
            return;
        }
        sum += *c;
        if (Abs(sum) > bound) ok = false;
    });
    if (ok) t.cents = sum;
    return t;
}

void OrderTotalCache::Pass::Add(double quantity, double unitPrice) {
    std::vector<Line>& lines = cache_.lines_;
    const uint64_t q = std::bit_cast<uint64_t>(quantity), p = std::bit_cast<uint64_t>(unitPrice);
    // In place: the lines of the last pass are compared and overwritten one by one.
    if (next_ >= lines.size()) lines.push_back(Line{~q, ~p, std::nullopt});
    Line& line = lines[next_++];
    if (line.quantity != q || line.unitPrice != p || next_ > known_) {
        line.quantity = q;
        line.unitPrice = p;
        line.cents = LineCents(quantity, unitPrice);
    }
    if (!line.cents) ++missing_;
    else sum_ += *line.cents;
}

void OrderTotalCache::Pass::Finish(int32_t count) {
    cache_.lines_.resize(next_);
    cache_.count_ = count;
    cache_.sum_ = sum_;
    cache_.missing_ = missing_;
}

OrderTotal OrderTotalCache::Compute(const PositionCollection& positions) {
    Pass pass(*this);
    positions.ForEachItemFields([&](const PositionCollection::ItemFields& f) {
        if (f.position) pass.Add(f.quantity, f.unitPrice);
    });
    pass.Finish(positions.Count());
    return Total();
}

bool OrderTotalCache::Update(int32_t count, size_t line, double quantity, double unitPrice) {
    if (count != count_ || line >= lines_.size() || static_cast<size_t>(count) != lines_.size()) return false;
    Line& l = lines_[line];
    if (l.cents) sum_ -= *l.cents;
    else --missing_;
    l.quantity = std::bit_cast<uint64_t>(quantity);
    l.unitPrice = std::bit_cast<uint64_t>(unitPrice);
    l.cents = LineCents(quantity, unitPrice);
    if (l.cents) sum_ += *l.cents;
    else ++missing_;
    return true;
}

OrderTotal OrderTotalCache::Total() const {
    OrderTotal t;
    t.count = count_;
    // A sum beyond the bound is no amount, as a line beyond it is none.
    if (missing_ == 0 && Abs(sum_) <= Pow10(kMaxDigits)) t.cents = sum_;
    return t;
}

QString CentsText(Int cents, const QLocale& locale) {
    const bool negative = cents < 0;
    Int a = Abs(cents);
    const int fraction = static_cast<int>(a % 100);
    a /= 100;
    // Whole part with the locale's grouping, three digits at a time from the right.
    QString whole;
    int n = 0;
    do {
        if (n > 0 && n % 3 == 0 && !(locale.numberOptions() & QLocale::OmitGroupSeparator))
            whole.prepend(locale.groupSeparator());
        whole.prepend(QChar(u'0' + static_cast<int>(a % 10)));
        a /= 10;
        ++n;
    } while (a > 0);
    QString text = whole + locale.decimalPoint() + QStringLiteral("%1").arg(fraction, 2, 10, QLatin1Char('0'));
    return negative ? locale.negativeSign() + text : text;
}

QString OrderTotalText(const OrderTotal& total, bool unsaved, const QLocale& locale) {
    QString text = total.count == 1 ? QStringLiteral("1 Position")
                                    : QStringLiteral("%1 Positionen").arg(locale.toString(total.count));
    text += QStringLiteral(", Summe: ");
    text += total.cents ? CentsText(*total.cents, locale) : QStringLiteral("nicht berechenbar");
    if (unsaved) text += QStringLiteral(", nicht gespeichert");
    return text;
}

}  // namespace app
