# Token protection: the key file, the sealing, the bounded wait for a Secret Service that does not
# answer, the remembered key store, and the real Secret Service (gnome-keyring in a private D-Bus
# session the test starts itself). The store's real SQLite file shows what a run without the
# service means for the signed-in user.
pellwick_add_test(NAME platform_token_tests
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/token_protector_test.cpp
                  LIBS pellwick_token_protector pellwick_store PkgConfig::SECRET
                  EXCLUDE_FILTER "KeyringSession.*")
# The cases that need dbus-run-session and gnome-keyring-daemon are labelled `keyring`, not
# `unit`: they start daemons, so they run one at a time in a phase of their own (the `keyring`
# test preset), with the time a freshly started keyring on a loaded machine needs.
gtest_discover_tests(platform_token_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "KeyringSession.*"
                     PROPERTIES LABELS keyring RUN_SERIAL TRUE TIMEOUT 600)
