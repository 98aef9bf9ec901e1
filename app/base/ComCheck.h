#pragma once
// Result check for calls into platform layers that answer with a signed 32-bit
// result: a negative result throws a cSimpleException with a standard text.
#include <QString>
#include <cstdint>

#include "app/base/cSimpleException.h"

// The system's message for a result, without trailing line ends; falls back to
// "IDispatch error #%d" in the dispatch range and "Unknown error 0x%0lX" otherwise.
QString SystemMessage(int32_t result);

class cComCheck {
public:
    cComCheck(const char* function, const char* expression, int line)
        : m_function(function), m_expression(expression), m_line(line) {}

    // Stores the result; a negative one throws
    // "[function:expression:Ln<line>] HRESULT : <hex>  INFO : <system message>".
    cComCheck& operator=(int32_t result);
    int32_t Result() const { return m_result; }

private:
    const char* m_function;
    const char* m_expression;
    int m_line;
    int32_t m_result = 0;
};

// COM_CHECK("CDM::GetMovieLanguages", reader.Open(path)) checks one call in place.
#define COM_CHECK(function, call) (cComCheck((function), #call, __LINE__) = (call)).Result()
