/*
 * Pins how values of the program's error enumerations become plat::Error values and are recognised
 * again. make_error fills in domain, code and description, errorDescription supplies the text, and
 * is_error tells whether an error stands for a given case. Codes repeat between enumerations, so
 * the domain is part of an error's identity.
 */
#include "Vardelle/Store/ApplicationErrors.h"

#include <gtest/gtest.h>

namespace {
// Made while the program's constants are being built, in whatever order the
// linker puts the files.
const plat::Error kMadeAtStart[] = {make_error(generic_error::note_does_not_exist),
                                    make_error(operation_error::not_implemented),
                                    make_error(data_error::invalid_url)};
} // namespace

// C++ sets no order between the constants of different source files. A domain that was itself
// built at start could still be empty when the array is filled; comparing with an error made now
// would show that.
TEST(ApplicationErrorsTest, ErrorsMadeBeforeMainKeepTheirDomain) {
    EXPECT_TRUE(is_error(kMadeAtStart[0], generic_error::note_does_not_exist));
    EXPECT_TRUE(is_error(kMadeAtStart[1], operation_error::not_implemented));
    EXPECT_TRUE(is_error(kMadeAtStart[2], data_error::invalid_url));
    EXPECT_EQ(kMadeAtStart[0].domain, "Vardelle.generic_error");
    EXPECT_EQ(kMadeAtStart[0], make_error(generic_error::note_does_not_exist));
}

// Texts are compared letter by letter. Several cases share the generic text, so a description
// can't tell cases apart.
TEST(ApplicationErrorsTest, GenericTextsAsWritten) {
    EXPECT_EQ(errorDescription(generic_error::note_missing_zguid), "A generic error has occured");
    EXPECT_EQ(errorDescription(generic_error::missing_color_name), "A generic error has occured");
    EXPECT_EQ(errorDescription(generic_error::note_does_not_exist), "Note Does not Exist");
    EXPECT_EQ(errorDescription(generic_error::label_does_not_exist), "Label Does not Exist");
    EXPECT_EQ(errorDescription(generic_error::label_already_exist), "Label Already Exists");
    EXPECT_EQ(make_error(generic_error::note_does_not_exist).description, "Note Does not Exist");
}

TEST(ApplicationErrorsTest, CasesAreCodesAndStayApart) {
    // The numbers are fixed here, so a case inserted ahead of one of these would be noticed.
    // not_implemented and invalid_url both have code 2.
    EXPECT_EQ(make_error(generic_error::note_does_not_exist).code, 9);
    EXPECT_EQ(make_error(operation_error::not_implemented).code, 2);
    EXPECT_EQ(make_error(data_error::invalid_url).code, 2);
    EXPECT_EQ(make_error(generic_error::label_missing_zguid), make_error(generic_error::label_missing_zguid));
    EXPECT_NE(make_error(generic_error::label_missing_zguid), make_error(generic_error::label_missing_type));
    EXPECT_TRUE(is_error(make_error(operation_error::not_implemented), operation_error::not_implemented));
    EXPECT_FALSE(is_error(make_error(data_error::invalid_url), operation_error::not_implemented))
        << "same code, other enumeration";
    EXPECT_FALSE(make_error(operation_error::invalid_parameter).description.isEmpty());
}
