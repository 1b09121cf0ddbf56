// The packed form of object values (records, kind 1003) and varrays (kind
// 1004): one self-describing byte string, the form a row stores and fields
// are read from in place. All integers little-endian; W (1, 2 or 4) is the
// width of the length and offset fields, chosen from the data length D.
//
//   object: u16 header (bits 0-9 n, bits 12-14 W), D, n-1 offsets, data
//   varray: u16 header (bits 0-11 element type, bits 12-14 W), u16 limit,
//           u16 last, D, last-1 offsets, data
//
// An absent or deleted element has length 0; an element holding an object
// is that object's packed form. Readers check every offset and length
// against the bytes they are given, so damaged bytes read as absent. No
// locks; nothing here keeps a reference to its argument.
#pragma once

#include <cstdint>

struct PlsObj;
struct PlsVarray;
struct QVVar;

// D of a record or varray; 0 for null or another kind.
uint32_t get_udt_data_len(const PlsObj* obj);
// Bytes the packed value takes (exactly what pack_udt_data writes); 0 for
// null or another kind. Raises 73 (level 3) when the value cannot be packed
// (more than 1023 fields, a last index above 65535, over 2^32 bytes).
uint32_t get_udt_len(const PlsObj* obj);
// Writes the packed value at out (get_udt_len bytes) and returns its size.
uint32_t pack_udt_data(const PlsObj* obj, uint8_t* out);

// Field i (from 0) of a packed object of `size` bytes, read in place into
// result: absent for an index outside the value, a zero length or a field
// that lies outside the bytes; a header of unknown width leaves result as
// it was. A field above 8 bytes is a view into packed, which must outlive
// the cell's use.
void get_object_field(const uint8_t* packed, uint32_t size, int32_t i, QVVar* result);
// Element p (from 1) of a packed varray, as get_object_field.
void get_varray_field(const uint8_t* packed, uint32_t size, int32_t p, QVVar* result);

// A new varray from packed bytes (proc_gmem when global, else the current
// context), or null when type_id is above 0 and names no known type, or the
// bytes are not a whole packed varray. Elements of a user-defined element
// type are unpacked as objects (records) or varrays as their bytes say.
PlsVarray* unpack_udt_data(bool global, const uint8_t* packed, uint32_t size, int32_t type_id);
// A new record from a packed object, as unpack_udt_data; null when the bytes
// are not a whole packed object.
PlsObj* unpack_udt_object(bool global, const uint8_t* packed, uint32_t size);

// Whether the catalog knows a user-defined type of that id; installed by the
// object-type catalog. While unset, only type id 0 (unchecked) unpacks.
extern bool (*g_udt_known)(int32_t type_id);
