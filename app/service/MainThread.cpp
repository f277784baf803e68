/*
 * Wraps a callback so that std::exceptions keep their own message, while whatever else is thrown
 * is reported as "unknown error".
 */
#include "app/service/MainThread.h"

#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

void Guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        vcl::Application->HandleException(nullptr, e);
    } catch (...) {
        vcl::Application->HandleException(nullptr, vcl::Exception("unknown error"));
    }
}
