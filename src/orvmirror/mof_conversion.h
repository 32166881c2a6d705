// Conversion of one class definition (a CIM-XML GetClass response) to a MOF class
// declaration in the MOF file of its staged namespace, plus its provider registration
// entry. A forward scan over the text with a few scanning helpers and one handler per
// element; no document tree.
//
// The text is zero-terminated and the zero byte is its end: every scanning helper stops
// there and reports it (null), so nothing reads past the text. A class is written whole
// or not at all: its MOF text and its registration entry are built in memory and
// appended to the two files only when the class converted.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "cmpidt.h"
#include "text.h"

namespace orv {

inline constexpr const char kStagedNamespacePrefix[] = "nuv/orv0/";
inline constexpr const char kMofDirFormat[] = "%s/mofs/%s/";
inline constexpr const char kRegsDir[] = "/tmp/opp/stage_tmp/regs";
inline constexpr const char kRegFile[] = "/tmp/opp/stage_tmp/regs/nuvopp.reg";
inline constexpr const char kClassStart[] = "<CLASS NAME=";
inline constexpr const char kSuperClassAttr[] = "SUPERCLASS=";

inline constexpr const char kMsgNoMemory[] = "Not enough memory for the class text";

inline constexpr std::size_t kFieldSize = 50;          // name, type, reference class
inline constexpr std::size_t kPrevNamespaceSize = 51;  // previous namespace, 50 chars
inline constexpr std::size_t kStagedNamespaceSize = 50;
inline constexpr std::size_t kMofPathSize = 256;

// A CIM name: one or more letters, digits or underscores.
bool is_cim_name(std::string_view s);
// Names as above joined by single "/".
bool is_cim_namespace(std::string_view s);

// Forgets the namespace remembered between calls (tests).
void reset_class_parse_state();

}  // namespace orv

// The handler of one element: the class's text built so far, position at the element
// name, and the handler's extra argument (association flag or value type). Returns the
// position of the ">" that ends the element's end tag, or null when the text ended or
// broke the expected form.
typedef const char* (*tag_handler)(std::string& out, const char* ptr, void* arg);

struct tag_process {
  const char* tag;
  tag_handler process;
};

inline constexpr int kTagCount = 11;
extern const tag_process tags[kTagCount];

// Converts one class and appends it to its staged namespace's MOF file and the
// registration file. 0 on success; negative with rc set (code 1, a message) on failure.
int convert_to_mof(const char* ns, const char* cn, const char* class_data, CMPIStatus* rc);

// Writes "// cn" and the class. Always 0 (see write_mof_file_checked for the outcome).
int write_mof_file(FILE* fp, const char* cn, const char* class_data, int* is_association);
// Like write_mof_file, but returns 0 when the class converted or the text held no class,
// and -1 when the text ended early or broke the expected form.
int write_mof_file_checked(FILE* fp, const char* cn, const char* class_data, int* is_association);

// The class as MOF text appended to out, built in memory: write_mof_file_checked's
// outcome, and the same text it writes.
int write_mof_text(std::string& out, const char* cn, const char* class_data, int* is_association);

int write_class_head(std::string& out, const char* cn);
// -1 when the text holds no class; -2 when it ended early or broke the expected form.
int write_class_mof(std::string& out, const char* cn, const char* class_data, int* is_association);
// The superclass name, newly allocated (caller frees), or null.
char* get_super_class(const char* class_data);

using txt::skip_blank;  // never past the terminating zero
const char* find_quotation_mark(const char* ptr);
const char* find_tag_start(const char* ptr);
// Reads up to two attributes of the element whose attribute list starts at ptr; returns
// the position of the ">" ending the start tag, or null at the end of the text. A value
// that does not fit its buffer (len - 1 characters) is reported through *fits when given.
const char* get_xml_attributes(const char* ptr, const char* key1, char* value1, std::size_t len1,
                               const char* key2, char* value2, std::size_t len2,
                               bool* fits = nullptr);
bool check_quot(const char* type);
void xml_escape(std::string& out, const char* in, std::size_t in_len);

const char* proc_qualifier(std::string& out, const char* ptr, void* is_association);
const char* proc_value_array(std::string& out, const char* ptr, void* type);
const char* proc_value(std::string& out, const char* ptr, void* type);
const char* proc_property_reference(std::string& out, const char* ptr, void* unused);
const char* proc_property_array(std::string& out, const char* ptr, void* unused);
const char* proc_property(std::string& out, const char* ptr, void* unused);
const char* proc_method(std::string& out, const char* ptr, void* unused);
const char* proc_param_array(std::string& out, const char* ptr, void* unused);
const char* proc_param_ref(std::string& out, const char* ptr, void* unused);
const char* proc_param_ref_array(std::string& out, const char* ptr, void* unused);
const char* proc_param(std::string& out, const char* ptr, void* unused);
