// The one Windows SDK header WebView2.h includes that mingw-w64 lacks: the
// token an event registration returns. Written for this project.
#pragma once

typedef struct EventRegistrationToken {
    __int64 value;
} EventRegistrationToken;
