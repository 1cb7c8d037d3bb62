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
// A constraint is compiled once, when its rule table is loaded, into a
// CompiledConstraint: everything the evaluator would otherwise cut out of
// the text on every request (components, field path levels, type code,
// sign, reference) is read here, the same way, so that evaluation is only
// the lookups and the comparisons.
//
// Only definitions and pure functions: no I/O, no state, nothing throws
// (but std::bad_alloc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// One level of a field path that goes into an array element or a
// substructure, read as the walk reads it: the array field number before
// the first ":", the element id after it (0 for "S"), the rest after the
// first "-".
struct PathStep {
    std::string path;  // what is left of the path at this level, as logged
    int32_t arrayField = 0;
    int32_t elementId = 0;
    bool substructure = false;
};

struct FieldPath {
    std::vector<PathStep> steps;
    std::string finalPath;  // the last level's text, as logged
    int32_t field = 0;      // the final field's number
};

FieldPath compileFieldPath(std::string_view path);

enum class ConstraintForm { kNeverSatisfied, kExistence, kComparison };

struct CompiledConstraint {
    std::string text;  // trimmed
    FieldList components{kMaxComponents, kComponentSize};
    ConstraintForm form = ConstraintForm::kNeverSatisfied;

    // An existence test: the POID field at the top of the request, and
    // whether the word is one of the two keywords.
    int32_t existenceField = 0;
    bool isExistsWord = false;
    bool isNotExistsWord = false;

    // A comparison: component 0 is the path, ";", the type code.
    std::string pathText;  // the text before the first ";"
    int32_t type = 0;
    FieldPath path;
    ComparisonKind kind = ComparisonKind::kNotExamined;
    const SignRow<NumberRelation>* numberSign = nullptr;  // null: not a sign of numbers
    const SignRow<StringRelation>* stringSign = nullptr;  // null: not a sign of texts
    uint32_t numberReference = 0;                         // component 2, as numbers compare it

    const std::string& target() const { return components.at(0); }
    const std::string& sign() const { return components.at(1); }
    const std::string& reference() const { return components.at(2); }
};

// Compiles one constraint as cut from the constraints column (it is
// trimmed here).
CompiledConstraint compileConstraint(std::string_view constraint);

// The constraints column of a rule: cut at "&" into at most 8 constraints
// of at most 63 characters. overflow is set when the column does not fit;
// such a rule is never used.
struct CompiledConstraints {
    FieldList pieces{kMaxConstraints, kConstraintSize};
    std::vector<CompiledConstraint> constraints;  // one per piece, empty on overflow
    bool overflow() const { return pieces.overflow; }
};

CompiledConstraints compileConstraints(std::string_view column);

}  // namespace fmzt
