#ifndef INCLUDED_BENCHSUPPORT_DIRECTCELL
#define INCLUDED_BENCHSUPPORT_DIRECTCELL

// The direct side of the script table benchmarks: a script callback that
// reads one integer cell, `(row, column)`, of the table held in the
// receiver's first internal field, with no table layer between the script
// and the cell.  Header only.
//
//   direct->SetAlignedPointerInInternalField(0, table);
//   direct->Set(context, name("getValue"),
//               v8::FunctionTemplate::New(isolate, benchsupport::getDirectCell)
//                   ->GetFunction(context).ToLocalChecked());

#include <tukb_basictable.h>

#include <kemd_manageddatum.h>

#include <v8.h>

namespace benchsupport {

// Sets the return value to the cell's integer; leaves it unset when the
// cell cannot be read.
inline void getDirectCell(const v8::FunctionCallbackInfo<v8::Value> &info)
{
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    auto *table = static_cast<tukb::BasicTable *>(
        info.This()->GetAlignedPointerFromInternalField(0));
    const int          row    = info[0]->Int32Value(context).FromMaybe(0);
    const int          column = info[1]->Int32Value(context).FromMaybe(0);
    kemd::ManagedDatum cell;
    if (0 != table->getValueChecked(&cell, row, column)) {
        return;
    }
    info.GetReturnValue().Set(cell.datum().theInteger());
}

}  // namespace benchsupport

#endif
