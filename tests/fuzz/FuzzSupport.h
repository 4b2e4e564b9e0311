#pragma once
// Shared by the fuzz targets: turning bytes into texts and failing loudly on a broken property.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

// A property that does not hold is a finding, like a crash: print it and abort.
[[noreturn]] inline void Broken(const char* property, const QString& input, const QString& detail = QString()) {
    std::fprintf(stderr, "property broken: %s\n  input: %s\n  %s\n", property,
                 qPrintable(QString::fromLatin1(input.toUtf8().toPercentEncoding(" ;=\"'{}"))),
                 qPrintable(detail));
    std::abort();
}

// The first byte picks how the rest becomes a text: UTF-16 as given (lone surrogates, NUL and
// noncharacters included) when odd, UTF-8 (invalid sequences become U+FFFD) when even.
inline QString TextOf(const uint8_t* data, size_t size) {
    if (size == 0) return QString();
    if (data[0] & 1) {
        QString s((size - 1) / 2, Qt::Uninitialized);
        std::memcpy(s.data(), data + 1, static_cast<size_t>(s.size()) * 2);
        return s;
    }
    return QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
}

}  // namespace fuzz
