#pragma once
// The result codes of the order position component, its column widths, and what a refusal names.
#include <QString>
#include <cstdint>

namespace app {

// Refusal codes (0 = success); ErrorText gives the German text.
namespace PosCode {
constexpr int32_t NotConfigured = 1001;     // ApplicationNumber/CompanyId/OrderId not set before LoadPositions
constexpr int32_t OrderNotFound = 1002;     // the order does not exist for the company
constexpr int32_t NotLoaded = 1003;         // save/delete before a successful LoadPositions
constexpr int32_t UnknownRecord = 1004;     // DeletePosition with an unknown record id
constexpr int32_t ChangedByOther = 1005;    // another user changed the order's positions since loading
constexpr int32_t Busy = 1006;              // the database stayed locked by another writer
constexpr int32_t FileReplaced = 1007;      // SQLite: the path no longer names the file that was opened
constexpr int32_t IdOutOfRange = 1009;      // a stored id or number column does not fit 32 bits
constexpr int32_t OutcomeUnknown = 1008;    // the answer to a write's COMMIT was lost: stored or not is unknown
constexpr int32_t NotFinite = 1101;         // quantity or unit price not finite
constexpr int32_t Empty = 1102;             // neither part number nor description
constexpr int32_t UnknownProductClass = 1103;
constexpr int32_t UnknownTypeId = 1104;
constexpr int32_t TooLong = 1105;           // a text longer than its column
constexpr int32_t Unstorable = 1106;        // a text holds a character a column cannot hold exactly
}  // namespace PosCode

// Column widths of App7316Position (characters; UTF-16 units on SQL Server).
namespace PosWidth {
constexpr int Key = 50;
constexpr int KeyKind = 20;
constexpr int PartNumber = 50;
constexpr int Unit = 20;
constexpr int Description = 500;
}  // namespace PosWidth

// The last refusal with what its text names; code 0 when the last member succeeded.
struct PositionFailure {
    int32_t code = 0;
    int row = 0;                 // 1-based in enumeration order
    QString description;
    QString field;
    QString detail;              // the offending value or length
    int limit = 0;
    QString charset;             // the database's encoding, where it is what refuses (a character, a byte count)
};

}  // namespace app
