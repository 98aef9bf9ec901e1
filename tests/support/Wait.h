#pragma once
// Bounded waits for tests: poll a condition, optionally handling the main
// thread's events meanwhile, and the application object event-driven tests need.
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <chrono>

// Polls a condition every 20 ms for at most timeoutMs.
template <typename F>
bool WaitUntil(F condition, int timeoutMs = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QThread::msleep(20);
    }
    return true;
}

// Handles the main thread's events until the condition holds, at most timeoutMs.
template <typename F>
bool PumpUntil(F condition, int timeoutMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The application object of a test whose code posts events to the main thread.
struct TestApplication {
    int argc = 1;
    char arg0[8] = "test";
    char* argv[1] = {arg0};
    QCoreApplication app{argc, argv};
};
