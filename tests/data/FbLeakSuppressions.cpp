// The Firebird client library keeps, for the life of the process, the numbers of its login
// exchange, its character set converters and ICU's tables. They are allocated once, whatever
// the tests do, and are not leaks of the client layer.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libicuuc.so\n"
           "leak:mp_init\n"
           "leak:iconv_open\n"
           "leak:__gconv_lookup_cache\n";
}
