/*
 * Tests that COM_CHECK throws a cSimpleException for a negative result and passes any non-negative
 * one through. The exception carries the code, and its message is built from the function name,
 * the checked expression text, the call's line and the system text. The file also tests that
 * SystemMessage falls back to fixed texts for codes it has no message for.
 */
#include <cerrno>

#include "app/base/ComCheck.h"
#include "app/base/Log.h"
#include "platform/SystemError.h"
#include "tests/support/TestEnv.h"

namespace {
// Reinterprets the code's bits as signed, so 0x80004005 becomes -2147467259, a negative result
// that COM_CHECK must reject.
int32_t Fails(uint32_t code) {
    return static_cast<int32_t>(code);
}
}  // namespace

TEST(ComCheck, NegativeResultThrowsWithStandardText) {
    // The COM_CHECK call sits two lines below and its line number appears in the message as "Ln",
    // so inserting a line between them breaks the expected text.
    const int line = __LINE__ + 2;
    try {
        COM_CHECK("CDM::GetMovieLanguages", Fails(0x80004005u));
        FAIL() << "no exception";
    } catch (const cSimpleException& e) {
        EXPECT_EQ(e.Code(), -2147467259);
        EXPECT_EQ(e.Message(), QStringLiteral("[CDM::GetMovieLanguages:Fails(0x80004005u):Ln%1] "
                                              "HRESULT : 80004005  INFO : Unspecified error")
                                   .arg(line));
        EXPECT_EQ(e.LogText().left(13), QStringLiteral("#-2147467259:"));
    }
}

TEST(ComCheck, NonNegativeResultsPass) {
    EXPECT_EQ(COM_CHECK("f", Fails(0)), 0);
    EXPECT_EQ(COM_CHECK("f", Fails(1)), 1);
}

TEST(ComCheck, SystemMessageFallbacks) {
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0x80040201u, "IDispatch error #1"},
        {0x80040200u, "IDispatch error #0"},
        {0x8004FFFFu, "IDispatch error #65023"},
        {0x80050000u, "Unknown error 0x80050000"},
        {0x8123abcdu, "Unknown error 0x8123ABCD"},
        {static_cast<uint32_t>(platform::ResultFromErrno(ENOENT)), "No such file or directory"},
        {0x8007FFF0u, "Unknown error 0x8007FFF0"},  // no text for an unknown error number
    };
    // The codes are passed as signed results, as COM_CHECK would pass them.
    for (const Case& c : cases)
        EXPECT_EQ(SystemMessage(static_cast<int32_t>(c.code)), QLatin1String(c.text))
            << std::hex << c.code;
}
