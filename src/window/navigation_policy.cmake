# velquinor_navigation_policy: where the main window may go (the rule and its
# patterns for the engine), on the URL library alone. Included by src/window/CMakeLists.txt and by the fuzzing build
# (fuzz/url), which needs nothing else of the window.
add_library(velquinor_navigation_policy STATIC ${CMAKE_CURRENT_LIST_DIR}/navigation_policy.cpp
            ${CMAKE_CURRENT_LIST_DIR}/navigation_rules.cpp)
target_link_libraries(velquinor_navigation_policy PUBLIC velquinor_url)
