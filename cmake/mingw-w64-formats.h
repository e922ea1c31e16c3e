// Read before every source of the Windows build.  This compiler checks a
// format(printf) attribute against the Microsoft runtime's printf, which
// lacks %zu and %lld; but output_stream::print formats with mingw-w64's own
// C99 vsnprintf (libstdc++ selects it), which has them.  The Linux build
// checks the same formats against the same rules; what it cannot see is a
// 64-bit value given to %ld, since long has 32 bits here.  Once print's
// attribute names gnu_printf, which both compilers check by the C99 rules,
// this file can go.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
