/*
 * Checks a rule table the way the module will read it, using the module's own table parser,
 * loading check and constraint compiler, so the findings describe what the module would do. Each
 * row is checked cell by cell, and a problem stops only the checks that depend on it. Rules
 * without an error are then compared in table order to find those an earlier rule always shadows.
 * The findings are sorted by line at the end.
 */
#include "rule_check.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FmEvent/rule_table.h"
#include "check_messages.h"
#include "infUtilities/constraint_grammar.h"
#include "infUtilities/table.h"
#include "infUtilities/text.h"
#include "table_check.h"

namespace fmzt::tool {

namespace {

// A row needs every column up to and including the comment column.
constexpr int32_t kRuleCells = kCommentColumn + 1;
constexpr std::string_view kActions[] = {kCreateLetter, kUpdateLetter, kDeleteLetter};

using message::NumberKind;
using message::PathProblem;

// A number of the right form that the module still reads as another one.
void checkWraps(Findings& out, int line, NumberKind kind, const std::string& text) {
    if (message::wraps(kind, text)) {
        out.push_back(message::numberWraps(line, kind, text));
    }
}

// Every field of the text, however many and however long: the checker
// needs the real count and lengths that the module's fixed lists cut.
FieldList splitAll(std::string_view text, char separator) {
    // A text of n bytes splits into at most n + 1 fields; for example, "&&" gives three empty
    // fields. Sizing the list this way keeps it from cutting any field.
    FieldList list(static_cast<int32_t>(text.size()) + 1, text.size() + 1);
    split(list, text, separator);
    return list;
}

template <typename Relation, std::size_t N>
std::string signWords(const SignRow<Relation> (&table)[N]) {
    // Joins the table's sign words with blanks for the unknown-sign message.
    std::string words;
    for (const SignRow<Relation>& row : table) {
        words += (words.empty() ? "" : " ") + std::string(row.word);
    }
    return words;
}

template <typename Relation, std::size_t N>
void checkSign(Findings& out, int line, const SignRow<Relation> (&table)[N], const SignRow<Relation>* found,
               const std::string& sign, int32_t typeCode) {
    // found comes from the compiler's own sign lookup, so only its absence is reported here.
    if (found == nullptr) {
        out.push_back(message::unknownSign(line, sign, typeCode, signWords(table)));
    }
}

void checkFieldPath(Findings& out, int line, const std::string& path) {
    if (path.empty()) {
        out.push_back(message::badFieldPath(line, path, PathProblem::kEmpty, ""));
        return;
    }
    const FieldList levels = splitAll(path, kStepSeparator);
    // Every level but the last is an array step; the loop bound leaves out the last level, which
    // is the field number.
    for (int32_t i = 0; i + 1 < levels.count; ++i) {
        const std::string& step = levels.at(i);
        const FieldList parts = splitAll(step, kElementSeparator);
        if (!isDecimalNumber(parts.at(0))) {
            out.push_back(message::badFieldPath(line, path, PathProblem::kArrayNotNumber, step));
            return;
        }
        const std::string& element = parts.at(1);
        // A step must split into exactly two parts, the second a number or the substructure mark.
        if (parts.count != 2 || !(isDecimalNumber(element) || isEqual(element, kSubstructureMark))) {
            out.push_back(message::badFieldPath(line, path, PathProblem::kStepWithoutElement, step));
            return;
        }
        // Wrapping is checked only after the form is known good, so one step gives at most one
        // finding.
        checkWraps(out, line, NumberKind::kFieldNumber, parts.at(0));
        if (isDecimalNumber(element)) {
            checkWraps(out, line, NumberKind::kElementId, element);
        }
    }
    const std::string& field = levels.at(levels.count - 1);
    if (!isDecimalNumber(field)) {
        out.push_back(message::badFieldPath(line, path, PathProblem::kFieldNotNumber, field));
    } else {
        checkWraps(out, line, NumberKind::kFieldNumber, field);
    }
}

void checkExistence(Findings& out, int line, const CompiledConstraint& c) {
    // The target must be a decimal field number, and the sign must be one of the two existence
    // words; each is reported on its own.
    if (!isDecimalNumber(c.target())) {
        out.push_back(message::existenceField(line, c.text, c.existenceField));
    } else {
        checkWraps(out, line, NumberKind::kFieldNumber, c.target());
    }
    if (!c.isExistsWord && !c.isNotExistsWord) {
        out.push_back(message::existenceWord(line, c.text, c.sign()));
    }
}

void checkNumberReference(Findings& out, int line, const CompiledConstraint& c) {
    const std::string& reference = c.reference();
    // The reference may be signed. Form is checked first, then wrapping, then a minus sign where
    // the compiled numberReference is not 0.
    if (!isSignedDecimalNumber(reference)) {
        out.push_back(message::referenceNotNumber(line, c.text, static_cast<int32_t>(c.numberReference)));
    } else if (message::wraps(NumberKind::kReference, reference)) {
        out.push_back(message::numberWraps(line, NumberKind::kReference, reference));
    } else if (reference.front() == '-' && c.numberReference != 0) {
        out.push_back(message::negativeReference(line, reference, c.numberReference));
    }
}

void checkComparison(Findings& out, int line, const CompiledConstraint& c) {
    // Without the type separator, the target cannot be split into a path and a type code, so
    // nothing further is checked.
    if (!containsChar(c.target(), kTypeSeparator)) {
        out.push_back(message::missingTypeCode(line, c.text));
        return;
    }
    // The type code follows the path and one separator. For example, with a 5-byte path the type
    // text starts at index 6.
    const std::string typeText = c.target().substr(c.pathText.size() + 1);
    // The path is checked even when the type code then fails.
    checkFieldPath(out, line, c.pathText);
    if (!isDecimalNumber(typeText)) {
        out.push_back(message::typeCodeNotNumber(line, c.text, c.type));
        return;
    }
    checkWraps(out, line, NumberKind::kTypeCode, typeText);
    switch (c.kind) {
        case ComparisonKind::kNumber:
            checkSign(out, line, kNumberSigns, c.numberSign, c.sign(), c.type);
            checkNumberReference(out, line, c);
            break;
        case ComparisonKind::kString:
            checkSign(out, line, kStringSigns, c.stringSign, c.sign(), c.type);
            break;
        // The module does not examine this type code, so the comparison is reported as an error.
        case ComparisonKind::kNotExamined:
            out.push_back(message::unknownTypeCode(line, c.text, c.type));
            break;
    }
}

void checkConstraint(Findings& out, int line, const std::string& piece) {
    std::string constraint = piece;
    trim(constraint);
    // The module measures the piece as cut, blanks around it included.
    if (piece.size() > kConstraintSize - 1) {
        out.push_back(message::constraintTooLong(line, constraint, piece.size()));
        return;
    }
    if (constraint.empty()) {
        out.push_back(message::emptyConstraint(line));
        return;
    }
    // An odd quote count is reported, but compiling still goes on so the constraint's other
    // findings show too.
    if (std::count(constraint.begin(), constraint.end(), kQuote) % 2 != 0) {
        out.push_back(message::unmatchedQuote(line, constraint));
    }
    // Read by the module's own compiler: the check sees what the module sees.
    const CompiledConstraint compiled = compileConstraint(constraint);
    const FieldList& components = compiled.components;
    // Overflow, or a count that fits neither form, ends the check, since the components cannot be
    // read by position.
    if (components.overflow ||
        (components.count != kExistenceComponents && components.count != kComparisonComponents)) {
        // hasEmpty tells the message whether empty components, such as those from doubled blanks,
        // are behind the count.
        const bool hasEmpty = std::any_of(components.fields.begin(), components.fields.end(),
                                          [](const std::string& c) { return c.empty(); });
        const std::string count = components.overflow ? "more than " + std::to_string(kMaxComponents)
                                                      : std::to_string(components.count);
        out.push_back(message::componentCount(line, constraint, count, hasEmpty));
        return;
    }
    // Only a reference may be empty (""); an empty sign or field comes
    // from two spaces in a row.
    if (components.count == kComparisonComponents && (components.at(0).empty() || components.at(1).empty())) {
        out.push_back(message::emptyComponent(line, constraint));
        return;
    }
    // The compiler, not this checker, decides which form the constraint has.
    if (compiled.form == ConstraintForm::kExistence) {
        checkExistence(out, line, compiled);
    } else {
        checkComparison(out, line, compiled);
    }
}

// The constraints cell is cut at every "&" before any quote is looked at.
bool hasSeparatorInQuotes(std::string_view cell) {
    // Toggles on each quote. For example, a=x"p&q" meets '&' while a quote is open and answers
    // true.
    bool quoted = false;
    for (const char c : cell) {
        if (c == kQuote) {
            quoted = !quoted;
        } else if (c == kConstraintSeparator && quoted) {
            return true;
        }
    }
    return false;
}

void checkConstraints(Findings& out, int line, const std::string& cell) {
    if (cell.empty()) {
        out.push_back(message::emptyConstraints(line));
        return;
    }
    // Nothing more of the cell is checked, because its pieces would be cut inside the quotes.
    if (hasSeparatorInQuotes(cell)) {
        out.push_back(message::ampersandInQuotes(line));
        return;
    }
    const FieldList constraints = splitAll(cell, kConstraintSeparator);
    // Too many constraints is reported, but each piece is still checked.
    if (constraints.count > kMaxConstraints) {
        out.push_back(message::tooManyConstraints(line, constraints.count));
    }
    for (const std::string& piece : constraints.fields) {
        checkConstraint(out, line, piece);
    }
}

void checkNameVerb(Findings& out, int line, const std::string& cell) {
    const FieldList parts = splitAll(cell, kNameVerbSeparator);
    // The cell must split into exactly two parts, and neither may be empty.
    if (parts.count != 2) {
        out.push_back(message::nameVerbDots(line, cell, parts.count));
    } else if (parts.at(0).empty() || parts.at(1).empty()) {
        out.push_back(message::emptyNameOrVerb(line, cell));
    }
}

// The cell in which a quoted text opened that a later cell closes: a "|"
// stood inside the quotes, and the loader, which splits at every "|",
// ended the cell there. Quotes stand only inside cells, so their count up
// to a cell's end tells whether one is open. A quote that nothing closes
// is an unmatched quote, reported with its constraint.
std::optional<int32_t> cellCutInQuotes(const TextTable::Row& row) {
    std::optional<int32_t> opened;
    // With quote counts 0, 1, 1 in cells 0 to 2, cell 1 opens and cell 2 closes, so the answer is
    // 1.
    for (int32_t i = 0; i < row.columnCount(); ++i) {
        const auto quotes = std::count(row.cell(i).begin(), row.cell(i).end(), kQuote);
        if (quotes % 2 == 0) {
            continue;
        }
        if (opened) {
            return opened;
        }
        // Only the first odd cell is kept. If no later odd cell follows, the answer is nullopt,
        // and the quote is left to the unmatched-quote check.
        opened = i;
    }
    return std::nullopt;
}

void checkRule(Findings& out, const TextTable::Row& row) {
    const int line = row.lineNumber;
    // A short row is reported but not given up on; its present cells are still checked.
    if (row.columnCount() < kRuleCells) {
        out.push_back(message::tooFewCells(line, row.columnCount()));
    }
    if (const std::optional<int32_t> cell = cellCutInQuotes(row)) {
        out.push_back(message::pipeInQuotes(line, *cell));
    }
    // has guards every cell read, so the missing cells of a short row are skipped rather than
    // read.
    const auto has = [&row](RuleColumn column) { return column < row.columnCount(); };
    if (has(kActionColumn) &&
        std::none_of(std::begin(kActions), std::end(kActions),
                     [&row](std::string_view action) { return isEqual(row.cell(kActionColumn), action); })) {
        out.push_back(message::badAction(line, row.cell(kActionColumn)));
    }
    // The array and key field cells must be unsigned decimal numbers. The message also gets what
    // decimalValue reads from the cell.
    for (const RuleColumn column : {kArrayFieldColumn, kKeyFieldColumn}) {
        if (has(column) && !isDecimalNumber(row.cell(column))) {
            out.push_back(
                message::columnNotNumber(line, column, row.cell(column), decimalValue(row.cell(column))));
        } else if (has(column)) {
            checkWraps(out, line, NumberKind::kFieldNumber, row.cell(column));
        }
    }
    if (has(kConstraintsColumn)) {
        checkConstraints(out, line, row.cell(kConstraintsColumn));
    }
    if (has(kNameVerbColumn)) {
        checkNameVerb(out, line, row.cell(kNameVerbColumn));
    }
    // The priority may be signed, unlike the field numbers above.
    if (has(kPriorityColumn) && !isSignedDecimalNumber(row.cell(kPriorityColumn))) {
        out.push_back(message::columnNotNumber(line, kPriorityColumn, row.cell(kPriorityColumn),
                                               decimalValue(row.cell(kPriorityColumn))));
    } else if (has(kPriorityColumn)) {
        checkWraps(out, line, NumberKind::kPriority, row.cell(kPriorityColumn));
    }
}

// What decides whether a rule survives steps 3 to 5.
struct Trigger {
    // Points into the table's rows, which live until checkRules returns.
    const TextTable::Row* row;
    std::set<std::string> constraints;  // trimmed; their order does not change the outcome
};

Trigger triggerOf(const TextTable::Row& row) {
    Trigger trigger{&row, {}};
    // Trimming makes "a & b" and "a&b" give the same set, and duplicate constraints collapse into
    // one.
    for (std::string constraint : splitAll(row.cell(kConstraintsColumn), kConstraintSeparator).fields) {
        trim(constraint);
        trigger.constraints.insert(constraint);
    }
    return trigger;
}

// Whenever `later` survives the constraints, `earlier` does too, and step
// 6 takes only the first rule left.
bool shadows(const Trigger& earlier, const Trigger& later) {
    const TextTable::Row& a = *earlier.row;
    const TextTable::Row& b = *later.row;
    // The class is compared without regard to case, and the array field by its decimal value. For
    // example, if earlier holds {A} and later holds {A, B}, later's set includes earlier's, so
    // earlier shadows later.
    return isEqualNoCase(a.cell(kClassColumn), b.cell(kClassColumn)) &&
           isEqual(a.cell(kActionColumn), b.cell(kActionColumn)) &&
           decimalValue(a.cell(kArrayFieldColumn)) == decimalValue(b.cell(kArrayFieldColumn)) &&
           std::includes(later.constraints.begin(), later.constraints.end(), earlier.constraints.begin(),
                         earlier.constraints.end());
}

}  // namespace

Findings checkRules(std::string_view contents) {
    RuleTable table;
    parseTable(table, contents, kRuleSeparator);
    Findings out;
    // checkLoading adds the loading findings, and the lines it returns are left out of every later
    // check.
    const std::set<int> longLines = checkLoading(out, table);

    // Only rules without an error take part in the shadowing test: a rule
    // with one may never survive, and is reported already.
    std::vector<Trigger> clean;
    for (const TextTable::Row& row : table.rows) {
        if (longLines.contains(row.lineNumber)) {
            continue;
        }
        // The row's findings are gathered apart, so hasError sees only this row's.
        Findings found;
        checkRule(found, row);
        if (!hasError(found)) {
            const Trigger trigger = triggerOf(row);
            // The first clean rule that shadows names the line in the message. A shadowed rule
            // still joins clean and can shadow later rules in turn.
            const auto earlier = std::find_if(clean.begin(), clean.end(),
                                              [&trigger](const Trigger& e) { return shadows(e, trigger); });
            if (earlier != clean.end()) {
                found.push_back(message::neverFires(row.lineNumber, earlier->row->lineNumber));
            }
            clean.push_back(trigger);
        }
        out.insert(out.end(), found.begin(), found.end());
    }
    // Loading findings were added first, so sorting merges them with the row findings in line
    // order.
    sortByLine(out);
    return out;
}

}  // namespace fmzt::tool
