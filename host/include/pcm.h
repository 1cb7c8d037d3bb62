/*
 * Our stand-in for the host platform's client library (libcmpin): flists,
 * POIDs, the error buffer, logging and object reads through pcm_op.
 *
 * Written from what the FmZt module passes and relies on. Plain C so the
 * module, the host runner and the tests all see the same ABI.
 *
 * Ownership: a value fetched with pini_flist_get stays owned by the flist
 * it came from. pini_flist_put takes over POIDs and element flists; integer
 * and string values are copied and stay the caller's.
 *
 * Error convention: every operation that takes an error buffer does nothing
 * while the buffer holds an error (code non-zero) and then answers null/0.
 * The releasing operations (pin_flist_destroy, pin_poid_destroy) are the
 * exception: they release whatever the buffer holds, since cleaning up
 * after an error is when they are called. A null buffer is accepted
 * everywhere; errors are then dropped.
 *
 * Thread safety: flists and POIDs are not shared between threads by the
 * library; logging and the context registry are safe from any thread.
 */
#ifndef FMZT_HOST_PCM_H
#define FMZT_HOST_PCM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PIN_EXPORT __attribute__((visibility("default")))
#else
#define PIN_EXPORT
#endif

/* ---- Field numbers ---------------------------------------------------- */

typedef int32_t pin_fld_num_t;

#define PIN_MAKE_FLD(type, num) \
    ((pin_fld_num_t)((((uint32_t)(type)) << 24) | (((uint32_t)(num)) & 0xFFFFFFu)))
#define PIN_GET_TYPE_FROM_FLD(fld) ((int32_t)(((uint32_t)(fld)) >> 24))
#define PIN_GET_NUM_FROM_FLD(fld) ((int32_t)(((uint32_t)(fld)) & 0xFFFFFFu))

/* Type codes. Codes 1, 2 and 3 are all 32-bit integers. */
#define PIN_FLDT_INT 1
#define PIN_FLDT_UINT 2
#define PIN_FLDT_ENUM 3
#define PIN_FLDT_STR 5
#define PIN_FLDT_POID 7
#define PIN_FLDT_ARRAY 9

#define PIN_FLD_POID PIN_MAKE_FLD(PIN_FLDT_POID, 16)
#define PIN_FLD_USERID PIN_MAKE_FLD(PIN_FLDT_POID, 63)

/* ---- Log levels -------------------------------------------------------- */

#define PIN_ERR_LEVEL_NONE 0
#define PIN_ERR_LEVEL_ERROR 1
#define PIN_ERR_LEVEL_WARNING 2
#define PIN_ERR_LEVEL_DEBUG 3

/* Threshold in force until pin_err_set_level is first called: errors and
 * warnings show, detail does not. */
#define PIN_ERR_LEVEL_DEFAULT PIN_ERR_LEVEL_WARNING

/* ---- Error buffer ------------------------------------------------------ */

/*
 * 64 bytes owned by the caller. The code at offset 8 is non-zero while the
 * buffer holds an error. The caller records its call site in `line` (24)
 * and `file` (28) before each call that takes the buffer. A 64-bit build
 * cannot keep a name's address in the 32-bit word at 28, so `file` holds an
 * index into the library's table of interned names (pin_errbuf_set_site
 * fills it, pin_errbuf_file_name turns it back into the name; 0 = none).
 */
typedef struct pin_errbuf {
    int32_t location; /* 0: which layer raised the error */
    int32_t errclass; /* 4 */
    int32_t code;     /* 8: the error code; 0 = no error */
    int32_t field;    /* 12: field number concerned, if any */
    int32_t rec_id;   /* 16: element id concerned, if any */
    int32_t value;    /* 20: a value that explains the error */
    int32_t line;     /* 24: call site line */
    int32_t file;     /* 28: call site file, an interned-name index */
    int32_t reserved[8];
} pin_errbuf_t;

#define PIN_ERR_NONE 0
#define PIN_ERR_NOT_FOUND 3
#define PIN_ERR_BAD_ARG 4
#define PIN_ERR_BAD_POID 5
#define PIN_ERR_NO_MEM 6
#define PIN_ERR_BAD_OPCODE 36

#define PIN_ERRLOC_FLIST 1
#define PIN_ERRLOC_POID 2
#define PIN_ERRLOC_PCM 3
#define PIN_ERRLOC_FM 5

#define PIN_ERRCLASS_SYSTEM_DETERMINATE 1

#define PIN_ERR_IS_ERR(ebufp) ((ebufp)->code != PIN_ERR_NONE)
#define PIN_ERR_CLEAR_ERR(ebufp) pin_errbuf_clear(ebufp)

PIN_EXPORT void pin_errbuf_clear(pin_errbuf_t* ebufp);
PIN_EXPORT void pin_errbuf_set_site(pin_errbuf_t* ebufp, const char* file, int32_t line);
/* The interned name behind an index; "" for 0 or an unknown index. */
PIN_EXPORT const char* pin_errbuf_file_name(int32_t index);

PIN_EXPORT void pin_set_err(pin_errbuf_t* ebufp, int32_t location, int32_t errclass, int32_t code,
                            int32_t field, int32_t rec_id, int32_t value);

/* ---- POIDs ------------------------------------------------------------- */

/* Text form: four blank-separated tokens "database type id revision",
 * e.g. "0.0.0.1 /account 12345 0". */
typedef struct pin_poid pin_poid_t;

#define PIN_POID_STR_SIZE 303

PIN_EXPORT pin_poid_t* pin_poid_from_str(const char* text, char** endp, pin_errbuf_t* ebufp);
/* Writes the text form, NUL-terminated, into *bufpp, never more than *lenp
 * bytes; on return *lenp holds the length written without the NUL. */
PIN_EXPORT void pin_poid_to_str(const pin_poid_t* poidp, char** bufpp, int32_t* lenp, pin_errbuf_t* ebufp);
/* 0 when both name the same object (database, type and id; the revision
 * is a version counter and does not take part). */
PIN_EXPORT int32_t pin_poid_compare(const pin_poid_t* a, const pin_poid_t* b, int32_t check,
                                    pin_errbuf_t* ebufp);
PIN_EXPORT void pin_poid_destroy(pin_poid_t* poidp, pin_errbuf_t* ebufp);

/* ---- Flists ------------------------------------------------------------ */

typedef struct pin_flist pin_flist_t;

PIN_EXPORT pin_flist_t* pin_flist_create(pin_errbuf_t* ebufp);
PIN_EXPORT void pin_flist_destroy(pin_flist_t* flistp, pin_errbuf_t* ebufp);
/* Number of elements of an array field; 0 when the field is absent. */
PIN_EXPORT int32_t pin_flist_elem_count(const pin_flist_t* flistp, pin_fld_num_t fld, pin_errbuf_t* ebufp);
/* Address of the value: int32_t* for codes 1-3, char* for strings,
 * pin_poid_t* for POIDs, the element's pin_flist_t* for arrays (elem_id
 * chooses the element; a substructure is element 0). Sets
 * PIN_ERR_NOT_FOUND for an absent field or element. */
PIN_EXPORT void* pini_flist_get(const pin_flist_t* flistp, pin_fld_num_t fld, int32_t elem_id,
                                int32_t optional, int32_t reserved, pin_errbuf_t* ebufp);
/* Stores value under fld (for arrays: as element elem_id). POIDs and
 * element flists are taken over; integers and strings are copied. A field
 * already present is replaced. */
PIN_EXPORT void pini_flist_put(pin_flist_t* flistp, pin_fld_num_t fld, int32_t elem_id, int32_t reserved,
                               void* value, pin_errbuf_t* ebufp);
/* Releases a value that a failed put did not take over. */
PIN_EXPORT void pini_client_put_cleanup(void* value, pin_fld_num_t fld, int32_t reserved);
PIN_EXPORT pin_flist_t* pin_flist_copy(const pin_flist_t* flistp, pin_errbuf_t* ebufp);

/* Text form of flists: see docs/flist-text-form.md. pin_flist_to_text
 * returns a malloc'd text the caller frees (null for a null flist).
 * pin_flist_from_text parses one flist; on a malformed text it sets
 * PIN_ERR_BAD_ARG with the 1-based line in `rec_id` and what was wrong in
 * `value`, and returns null. pin_flist_text_problem turns that `value`
 * into a short English text, e.g. "unterminated string". */
PIN_EXPORT char* pin_flist_to_text(const pin_flist_t* flistp);
PIN_EXPORT pin_flist_t* pin_flist_from_text(const char* text, pin_errbuf_t* ebufp);
PIN_EXPORT const char* pin_flist_text_problem(int32_t value);

/* ---- Object store and pcm_op ------------------------------------------ */

/* The context handle is a 32-bit word in the connection record, so
 * contexts live in a registry and are named by a small integer. */
typedef int32_t pcm_context_t;

#define PCM_OP_READ_OBJ 3

PIN_EXPORT pcm_context_t pcm_context_open(void);
PIN_EXPORT void pcm_context_close(pcm_context_t ctxp);
/* Stores a copy of obj under the POID in its PIN_FLD_POID. */
PIN_EXPORT void pcm_context_add_object(pcm_context_t ctxp, const pin_flist_t* obj, pin_errbuf_t* ebufp);

/* READ_OBJ: *out_flistpp receives a copy of the object named by the
 * request's PIN_FLD_POID; PIN_ERR_NOT_FOUND when it has none or the
 * object is unknown. Other opcodes set PIN_ERR_BAD_OPCODE. */
PIN_EXPORT void pcm_op(pcm_context_t ctxp, int32_t opcode, int32_t flags, const pin_flist_t* in_flistp,
                       pin_flist_t** out_flistpp, pin_errbuf_t* ebufp);

/* ---- Logging ----------------------------------------------------------- */

/* A record is written when its level is at or below the threshold, as one
 * write: "[YYYY-MM-DD HH:MM:SS] L<level> <file>:<line>\n<text>\n". Before
 * pinlog_path_set, records go to standard error. */
PIN_EXPORT void pin_err_log_msg(int32_t level, const char* msg, const char* file, int32_t line);
PIN_EXPORT void pin_err_log_ebuf(int32_t level, const char* msg, const char* file, int32_t line,
                                 const pin_errbuf_t* ebufp);
PIN_EXPORT void pin_log_flist(int32_t level, const char* msg, const char* file, int32_t line,
                              const pin_flist_t* flistp);
PIN_EXPORT void pin_log_poid(int32_t level, const char* msg, const char* file, int32_t line,
                             const pin_poid_t* poidp);
PIN_EXPORT void pin_err_set_level(int32_t level);
PIN_EXPORT int32_t pin_err_get_level(void);
/* Switches logging to the file at path (appending). The library keeps its
 * own copy of the path. *errp is set to 0 on success, non-zero when the
 * file cannot be opened (logging then stays where it was). A file that
 * cannot be opened, or a write to it that fails (records then go to
 * standard error), is said in one level 1 record on standard error with
 * the path and the reason; the same trouble is said again only after a
 * record has reached the file. A FIFO without a reader cannot be opened:
 * opening never waits. */
PIN_EXPORT void pinlog_path_set(const char* path, int32_t* errp);

/* ---- Facility modules -------------------------------------------------- */

/* One entry of a module's opcode table; the table ends with a zero entry. */
typedef struct cm_fm_config {
    int32_t opcode;
    const char* func_name;
} cm_fm_config_t;

/* The connection record the host hands to a handler. */
typedef struct cm_nap_connection {
    int32_t reserved[3];
    pcm_context_t ctx; /* 12: the context handle for pcm_op */
    int32_t more[4];
} cm_nap_connection_t;

typedef cm_fm_config_t* (*fm_config_func_t)(void);
typedef void (*fm_op_func_t)(cm_nap_connection_t* connp, int32_t opcode, int32_t flags,
                             pin_flist_t* in_flistp, pin_flist_t** ret_flistpp, pin_errbuf_t* ebufp);

#ifdef __cplusplus
}
#endif

#endif
