// Until the WinHTTP transport lands: every request fails.
#include "update/http.hpp"

namespace velquinor::update {

Result<HttpResponse> https_get(const HttpRequest&) { return fail("no HTTPS transport in this build yet"); }

}  // namespace velquinor::update
