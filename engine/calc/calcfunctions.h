// The calculation functions: their codes (the first word of the engine's help texts
// 30000 + code), and the pieces of the function executor that other layers reuse.
//
// Argument protocol: a function's code sits on the operator stack with the level of
// its first argument; its arguments occupy consecutive levels from there. Ordinary
// functions run once at the closing bracket and their result replaces the first
// argument. CON, FLD, JST, CHR, PICK, MIN, MAX, TOTC and the codes 157 and 158 also
// run at every argument separator and keep their running result in the first level.
// TOTC answers -1 to have the loop evaluate its expression again for the next line.
//
// Decisions beyond the engine's own rules:
// - ASC's position argument may be left out (it defaults to 1).
// - EVALF never writes a data file (the driver is read-only): the token form goes
//   back only into a variable the argument came from.
// - FLD resolves plain names (variables and qualified fields); names in notation
//   wait for the notation layer and are unknown until then (error 1040).
// - Settings saved around a function (the significant digits of JST's "F" option, the
//   list line that TOTC walks) are restored on every way out, exceptions included.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/errors.h"
#include "engine/base/shortstr.h"

class fval;

enum calcFunction : int {
  fnNot = 15, fnAbs = 16, fnLen = 17, fnPos = 18, fnDat = 20, fnCon = 21, fnChk = 22,
  fnInt = 23, fnMid = 24, fnUpp = 26, fnDtd = 27, fnDtm = 28, fnDty = 29, fnPwr = 30,
  fnSqr = 31, fnCmp = 32, fnFld = 33, fnDim = 34, fnTim = 35, fnDtw = 36, fnRnd = 37,
  fnJst = 38, fnLst = 40, fnTot = 41, fnSys = 42, fnChr = 43, fnAsc = 44, fnExp = 58,
  fnLn = 59, fnLog = 60, fnSin = 61, fnCos = 62, fnTan = 63, fnAsin = 64, fnAcos = 65,
  fnAtan = 66, fnAtan2 = 67, fnMod = 68, fnPick = 69, fnMin = 70, fnMax = 71, fnLow = 72,
  fnDtcy = 73, fnFact = 74, fnNam = 75, fnCap = 76, fnAnn = 77, fnAnna = 78, fnTotc = 79,
  fnLookup = 80, fnServer = 81, fnEval = 82, fnEvalf = 83, fnExternal = 84, fnCdif = 85,
  fnCundif = 86, fnSelectNames = 87, fnInsertNames = 88, fnUpdateNames = 89,
  fnCreateNames = 90, fnWhereNames = 91, fnMouseOver = 92, fnIsNull = 95, fnMouseUp = 96,
  fnMouseDown = 97, fnRMouseUp = 98, fnRMouseDown = 99, fnWhereNames2 = 100, fnRgb = 101,
  fnSeparatorRun157 = 157, fnSeparatorRun158 = 158, fnTrim = 162, fnTrueRgb = 163,
};

// The text of a value converted to character set `set`, as bytes.
std::string calcTextIn(fval& value, std::uint8_t set);

// JST's formatting of one (value, format) pair into out (set 1); 0 or error 844.
errnum jstFormat(fval& value, fval& format, fval& out);

// The annuity relation solved for the unknown (ANN, ANNA). `unknown` is 0..4 for
// rate, periods, payment, present value, future value; `part` 1 asks the interest
// part and 2 the principal part of the payment of period `period` (unknown 2).
double annuitySolve(int unknown, double rate, double periods, double payment, double present,
                    double future, bool advance, int part, int period, double solverStart);
