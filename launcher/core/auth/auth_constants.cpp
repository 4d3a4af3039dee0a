/*
 * Turns the two build-time sign-in settings into string views, with defaults that apply when the
 * build defines no macro.
 */
#include "launcher/core/auth/auth_constants.h"

#ifndef ZV_MICROSOFT_CLIENT_ID
#define ZV_MICROSOFT_CLIENT_ID ""
#endif
#ifndef ZV_MICROSOFT_REDIRECT_URI
#define ZV_MICROSOFT_REDIRECT_URI "http://localhost:8080/callback"
#endif

namespace zv::auth {

std::string_view microsoft_client_id() { return ZV_MICROSOFT_CLIENT_ID; }
std::string_view microsoft_redirect_uri() { return ZV_MICROSOFT_REDIRECT_URI; }

}  // namespace zv::auth
