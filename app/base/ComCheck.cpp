/*
 * Turns negative 32-bit results into cSimpleException throws with a readable text. SystemMessage
 * builds that text once per value and caches it under a mutex. cComCheck's assignment stores the
 * result and throws before returning when the result is negative.
 */
#include "app/base/ComCheck.h"

#include <map>
#include <mutex>

#include "platform/SystemError.h"

QString SystemMessage(int32_t result) {
    // Each text is built at most once per value.
    static std::mutex mutex;
    static std::map<int32_t, QString> cache;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = cache.find(result); it != cache.end()) return it->second;

    QString text = platform::SystemText(result);
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
    // With no system text, results from 0x80040200 to 0x8004FFFF are numbered from the start of
    // that range, so 0x80040205 reads "IDispatch error #5"; other results show their hex value.
    if (text.isEmpty()) {
        const uint32_t u = static_cast<uint32_t>(result);
        if (u >= 0x80040200u && u <= 0x8004FFFFu)
            text = QString::asprintf("IDispatch error #%d", static_cast<int>(u - 0x80040200u));
        else
            text = QString::asprintf("Unknown error 0x%0lX", static_cast<unsigned long>(u));
    }
    cache.emplace(result, text);
    return text;
}

cComCheck& cComCheck::operator=(int32_t result) {
    m_result = result;
    // Zero and positive results pass and are read back through Result().
    if (result < 0) {
        throw cSimpleException(
            result, QString::asprintf("[%s:%s:Ln%d] HRESULT : %x  INFO : %s", m_function,
                                      m_expression, m_line, static_cast<unsigned>(result),
                                      SystemMessage(result).toUtf8().constData()));
    }
    return *this;
}
