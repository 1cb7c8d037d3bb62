// The constraint language of the rule table's constraints column, as one
// set of definitions read by both the evaluator (constraint.cc,
// field_path.cc) and `fmzt check`, so that the checker can never read a
// rule differently from the module.
//
//   constraints := constraint ("&" constraint)*   at most 8, each at most 63 characters
//   constraint  := existence | comparison          cut at spaces outside double quotes
//   existence   := field-number ("exists" | "not_exists")
//   comparison  := field-path ";" type-code sign reference
//   field-path  := field-number | array-number ":" (element-id | "S") "-" field-path
//
// Only definitions and pure functions: no I/O, no state, nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "infUtilities/text.h"

namespace fmzt {

// The constraints column of a rule.
inline constexpr char kConstraintSeparator = '&';
inline constexpr int32_t kMaxConstraints = 8;
inline constexpr std::size_t kConstraintSize = 64;  // 63 characters

// One constraint: at most five components of at most 63 characters.
inline constexpr char kComponentSeparator = ' ';
inline constexpr char kQuote = '"';
inline constexpr int32_t kMaxComponents = 5;
inline constexpr std::size_t kComponentSize = 64;
inline constexpr int32_t kExistenceComponents = 2;
inline constexpr int32_t kComparisonComponents = 3;

inline constexpr std::string_view kExistsWord = "exists";
inline constexpr std::string_view kNotExistsWord = "not_exists";

// Component 0 of a comparison: the field path, then the type code.
inline constexpr char kTypeSeparator = ';';

// Field paths.
inline constexpr char kStepSeparator = '-';
inline constexpr char kElementSeparator = ':';
inline constexpr std::string_view kSubstructureMark = "S";

// The components of a trimmed constraint: cut at spaces outside double
// quotes, the quotes dropped. overflow is set when the constraint does not
// fit five components of 63 characters; it is then never satisfied.
FieldList constraintComponents(std::string_view trimmedConstraint);

// What a comparison's type code makes of it: 2 and 3 compare the field's
// 32-bit word as unsigned numbers, 5 compares texts, any other code is
// not examined (never satisfied).
enum class ComparisonKind { kNumber, kString, kNotExamined };
ComparisonKind comparisonKind(int32_t typeCode);

enum class NumberRelation { kEqual, kBelow, kAbove, kBelowOrEqual, kAboveOrEqual };
enum class StringRelation { kEqual, kContains, kDifferent };

// A sign of the language, with the detail line the evaluator logs when it
// takes it.
template <typename Relation>
struct SignRow {
    std::string_view word;
    const char* logLine;
    Relation relation;
};

// Matched in this order, as whole texts, case counting.
inline constexpr SignRow<NumberRelation> kNumberSigns[] = {
    {"=", "comparaison EQUAL", NumberRelation::kEqual},
    {"<", "comparaison INFERIEUR", NumberRelation::kBelow},
    {">", "comparaison SUPERIEUR", NumberRelation::kAbove},
    {"<=", "comparaison INFERIEUR_EQUAL", NumberRelation::kBelowOrEqual},
    {">=", "comparaison SUPERIEUR_EQUAL", NumberRelation::kAboveOrEqual},
};
inline constexpr SignRow<StringRelation> kStringSigns[] = {
    {"equal", "equal string ?", StringRelation::kEqual},
    {"contains", "contains string ?", StringRelation::kContains},
    {"nequal", "different string ?", StringRelation::kDifferent},
};

// The first row of the table whose word is the sign; null when none is.
template <typename Relation, std::size_t N>
const SignRow<Relation>* findSign(const SignRow<Relation> (&table)[N], std::string_view sign) {
    for (const SignRow<Relation>& row : table) {
        if (isEqual(row.word, sign)) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace fmzt
