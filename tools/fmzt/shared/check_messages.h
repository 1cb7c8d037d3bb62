// Every finding that `fmzt check` can report, with its wording and whether
// it is an error (the module refuses the line or rule, or it can never do
// what its author meant) or a warning (it works, but not as it reads).
// Values of zenTavo.cnf are never shown, except the log level and the zentavo id, and a key
// from the file is shown through shownKey: none of these texts can carry
// the database password.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "FmEvent/rule_table.h"
#include "finding.h"

namespace fmzt::tool::message {

// Either file.
Finding cannotRead(std::string_view reason);
Finding lineTooLong(int line);
Finding lineNotLoaded(int line, std::string_view reason);

// event_code.txt: the cells of a rule.
Finding tooFewCells(int line, int32_t cells);
Finding badAction(int line, std::string_view action);
Finding columnNotNumber(int line, RuleColumn column, std::string_view text, int32_t readAs);
Finding nameVerbDots(int line, std::string_view cell, int32_t parts);
Finding emptyNameOrVerb(int line, std::string_view cell);
Finding neverFires(int line, int earlierLine);

// event_code.txt: a number beyond what the module reads it into; the
// module keeps the low bits, and the finding names the value it uses.
enum class NumberKind { kFieldNumber, kElementId, kTypeCode, kReference, kPriority };
Finding numberWraps(int line, NumberKind kind, std::string_view text);
// A text of digits (an optional sign for references and priorities) whose
// value is beyond what the module reads it into.
bool wraps(NumberKind kind, std::string_view text);
Finding pipeInQuotes(int line, int32_t cell);

// event_code.txt: the constraints cell.
Finding emptyConstraints(int line);
Finding ampersandInQuotes(int line);
Finding tooManyConstraints(int line, int32_t count);
Finding constraintTooLong(int line, std::string_view constraint, std::size_t length);
Finding emptyConstraint(int line);
Finding unmatchedQuote(int line, std::string_view constraint);
Finding componentCount(int line, std::string_view constraint, std::string_view count, bool hasEmptyComponent);
Finding emptyComponent(int line, std::string_view constraint);
Finding existenceWord(int line, std::string_view constraint, std::string_view word);
Finding existenceField(int line, std::string_view constraint, int32_t readAs);
Finding missingTypeCode(int line, std::string_view constraint);
Finding typeCodeNotNumber(int line, std::string_view constraint, int32_t readAs);
Finding unknownTypeCode(int line, std::string_view constraint, int32_t typeCode);
Finding unknownSign(int line, std::string_view sign, int32_t typeCode, std::string_view signs);
Finding referenceNotNumber(int line, std::string_view constraint, int32_t readAs);
Finding negativeReference(int line, std::string_view reference, uint32_t comparedAs);

// event_code.txt: why a field path does not parse.
enum class PathProblem { kEmpty, kFieldNotNumber, kArrayNotNumber, kStepWithoutElement };
Finding badFieldPath(int line, std::string_view path, PathProblem problem, std::string_view piece);

// zenTavo.cnf.
Finding missingKey(std::string_view key);
Finding keyNearMiss(int line, std::string_view key, std::string_view expected);
Finding keyWithoutEquals(int line, std::string_view key);
Finding lineWithoutEquals(int line);
Finding valueCut(int line, std::string_view key);
Finding duplicateKey(int line, std::string_view key, int firstLine);
Finding unknownKey(int line, std::string_view key);
Finding logLevelNotNumber(int line, std::string_view value, int32_t readAs);
Finding zentavoIdNotPoid(int line, std::string_view value);
Finding emptyValue(int line, std::string_view key);
Finding spoolIsLogFile(int line, std::string_view path);
// problem: what parseStoreBudget says of the value.
Finding badStoreBudget(int line, std::string_view problem);
Finding emptyDataSource(int line);
Finding logFileIsRuleFile(int line, std::string_view rulesFile);
Finding logFileIsConfigFile(int line);
Finding logFileIsDirectory(int line);
Finding logFileNotWritable(int line, std::string_view problem);
Finding statsFolderNotUsable(int line, std::string_view problem);

}  // namespace fmzt::tool::message
