# Token protection: the key file, the sealing, the bounded wait for a Secret Service that does not
# answer, the remembered key store, and the real Secret Service (gnome-keyring in a private D-Bus
# session; skipped when dbus-run-session or gnome-keyring-daemon is missing). The store's real
# SQLite file shows what a run without the service means for the signed-in user.
pellwick_add_test(NAME platform_token_tests
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/token_protector_test.cpp
                  LIBS pellwick_token_protector pellwick_store PkgConfig::SECRET)
