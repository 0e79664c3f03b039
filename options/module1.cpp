#include "options/module1.h"

namespace Module1 {

QString notefont;
int16_t notesize = 0;
int32_t linecolor = 0;
int16_t linewidth = 0;
int32_t notecolor = 0;
int32_t notecount = 0;

void zeroAll()
{
    notefont.clear();
    notesize = 0;
    linecolor = 0;
    linewidth = 0;
    notecolor = 0;
    notecount = 0;
}

} // namespace Module1
