#include "infUtilities/constraint_grammar.h"

#include "pcm.h"

namespace fmzt {

FieldList constraintComponents(std::string_view trimmedConstraint) {
    FieldList components(kMaxComponents, kComponentSize);
    splitQuoted(components, trimmedConstraint, kComponentSeparator, kQuote);
    return components;
}

ComparisonKind comparisonKind(int32_t typeCode) {
    switch (typeCode) {
        case PIN_FLDT_UINT:
        case PIN_FLDT_ENUM:
            return ComparisonKind::kNumber;
        case PIN_FLDT_STR:
            return ComparisonKind::kString;
        default:
            return ComparisonKind::kNotExamined;
    }
}

}  // namespace fmzt
