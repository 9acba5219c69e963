/* Preloaded into Debian's 32-bit Wine loader when it runs under qemu-i386 7.2
 * user emulation (kernels without IA-32 support). It works around three
 * faults of that qemu, from inside the guest:
 *
 *  - MAP_FIXED_NOREPLACE is taken as a hint: when the range is taken, qemu
 *    maps elsewhere. Wine keeps such stray areas and its address space layout
 *    breaks ("failed to map the shared user data"). mmap here either gets the
 *    exact address or fails with EEXIST, as the kernel does.
 *  - The trap number in a signal's context is -1, so Wine takes every fault
 *    for an illegal instruction (no access violations, guard pages or write
 *    watches). Fault handlers here see the trap number the processor would
 *    have given, derived from the signal and its si_code.
 *  - qemu keeps one GDT for all threads and reloads %fs and %gs from it (on
 *    every signal, for one). glibc (%gs) and Wine (%fs) give every thread the
 *    same GDT slot with its own base, so threads end up on each other's
 *    thread data. The two free GDT TLS slots are taken at start-up, so Wine
 *    uses its per-thread LDT selectors for %fs; and every thread's glibc %gs
 *    moves to an LDT entry of its own.
 *
 * Built freestanding (gcc -m32 -nostdlib): no i386 development package is
 * needed. The few libc functions called are resolved in the process at run
 * time; the types below are the i386 glibc and kernel layouts.
 */

typedef unsigned int size_t;
typedef unsigned int u32;

#define NULL ((void *)0)
#define MAP_FAILED ((void *)-1)
#define MAP_FIXED_NOREPLACE 0x100000
#define EEXIST 17
#define ESRCH 3
#define RTLD_NEXT ((void *)-1)

extern void *dlsym(void *handle, const char *name);
extern int *__errno_location(void);
extern int munmap(void *addr, size_t length);
extern void *malloc(size_t size);
extern void free(void *p);
extern char **environ;

/* ---- raw system calls (int $0x80) ---- */

enum {
    NR_getpid = 20,
    NR_modify_ldt = 123,
    NR_sched_yield = 158,
    NR_rt_sigprocmask = 175,
    NR_gettid = 224,
    NR_set_thread_area = 243,
    NR_tgkill = 270,
};

static long sys3(long nr, long a, long b, long c) {
    long ret;
    __asm__ volatile("int $0x80" : "=a"(ret) : "0"(nr), "b"(a), "c"(b), "d"(c) : "memory");
    return ret;
}

static long sys4(long nr, long a, long b, long c, long d) {
    long ret;
    __asm__ volatile("int $0x80" : "=a"(ret) : "0"(nr), "b"(a), "c"(b), "d"(c), "S"(d) : "memory");
    return ret;
}

/* struct user_desc of set_thread_area and modify_ldt */
struct user_desc {
    u32 entry_number;
    u32 base_addr;
    u32 limit;
    u32 seg_32bit : 1, contents : 2, read_exec_only : 1, limit_in_pages : 1,
        seg_not_present : 1, useable : 1;
};

static struct user_desc data_segment(u32 entry, u32 base) {
    struct user_desc d = {0};
    d.entry_number = entry;
    d.base_addr = base;
    d.limit = 0xfffff;
    d.seg_32bit = 1;
    d.limit_in_pages = 1;
    d.useable = 1;
    return d;
}

static unsigned short get_gs(void) {
    unsigned short sel;
    __asm__ volatile("movw %%gs, %0" : "=r"(sel));
    return sel;
}

static void set_gs(unsigned short sel) {
    __asm__ volatile("movw %0, %%gs" : : "r"(sel) : "memory");
}

/* glibc's thread pointer: the first word of its TCB points to itself. */
static u32 thread_pointer(void) {
    u32 tp;
    __asm__ volatile("movl %%gs:0, %0" : "=r"(tp));
    return tp;
}

/* ---- MAP_FIXED_NOREPLACE ---- */

static void *placed_exactly(void *wanted, void *got, size_t length, int flags) {
    if (!(flags & MAP_FIXED_NOREPLACE) || got == MAP_FAILED || got == wanted) return got;
    munmap(got, length);
    *__errno_location() = EEXIST;
    return MAP_FAILED;
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, long offset) {
    static void *(*real)(void *, size_t, int, int, int, long);
    if (!real) real = (void *(*)(void *, size_t, int, int, int, long))dlsym(RTLD_NEXT, "mmap");
    return placed_exactly(addr, real(addr, length, prot, flags, fd, offset), length, flags);
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, long long offset) {
    static void *(*real)(void *, size_t, int, int, int, long long);
    if (!real)
        real = (void *(*)(void *, size_t, int, int, int, long long))dlsym(RTLD_NEXT, "mmap64");
    return placed_exactly(addr, real(addr, length, prot, flags, fd, offset), length, flags);
}

/* ---- trap numbers in fault handlers ---- */

struct k_sigaction_glibc {  /* glibc's struct sigaction on i386 */
    void *handler;
    u32 mask[32];
    int flags;
    void (*restorer)(void);
};

#define SA_SIGINFO 4
#define NSIG 65
#define REG_TRAPNO 12
#define UC_GREGS_OFFSET 20  /* uc_flags, uc_link, uc_stack (12 bytes) */

enum { SIGILL = 4, SIGTRAP = 5, SIGBUS = 7, SIGFPE = 8, SIGSEGV = 11 };
enum { SI_KERNEL = 0x80 };

/* The trap number a processor raises for what the kernel reports as SIG/code. */
static int trap_number(int sig, int code) {
    switch (sig) {
    case SIGSEGV:
        return code == 1 || code == 2 ? 14 : 13;  /* SEGV_MAPERR, SEGV_ACCERR: page fault */
    case SIGBUS:
        return code == 1 ? 17 : code == 2 ? 14 : 13;  /* BUS_ADRALN: alignment check */
    case SIGILL:
        return 6;
    case SIGFPE:
        return code == 1 ? 0 : code == 2 ? 4 : 16;  /* FPE_INTDIV, FPE_INTOVF, else x87 */
    case SIGTRAP:
        return code == SI_KERNEL ? 3 : 1;  /* int3, else single step */
    }
    return -1;
}

static void *volatile program_handler[NSIG];

static void fault_handler(int sig, void *info, void *ucontext) {
    u32 *gregs = (u32 *)((char *)ucontext + UC_GREGS_OFFSET);
    if (gregs[REG_TRAPNO] > 31) gregs[REG_TRAPNO] = (u32)trap_number(sig, ((int *)info)[2]);
    ((void (*)(int, void *, void *))program_handler[sig])(sig, info, ucontext);
}

int sigaction(int sig, const struct k_sigaction_glibc *act, struct k_sigaction_glibc *old) {
    static int (*real)(int, const struct k_sigaction_glibc *, struct k_sigaction_glibc *);
    if (!real)
        real = (int (*)(int, const struct k_sigaction_glibc *, struct k_sigaction_glibc *))dlsym(
            RTLD_NEXT, "sigaction");
    if (sig <= 0 || sig >= NSIG || trap_number(sig, 0) < 0) return real(sig, act, old);

    void *previous_program_handler = program_handler[sig];
    struct k_sigaction_glibc wrapped;
    if (act && (act->flags & SA_SIGINFO)) {
        program_handler[sig] = act->handler;
        wrapped = *act;
        wrapped.handler = (void *)fault_handler;
        act = &wrapped;
    }
    int rc = real(sig, act, old);
    if (rc != 0) program_handler[sig] = previous_program_handler;
    else if (old && old->handler == (void *)fault_handler) old->handler = previous_program_handler;
    return rc;
}

/* ---- one %gs selector per thread ---- */

/* LDT entries for the threads' %gs, at the top of the table: Wine hands out
 * its own LDT entries from the bottom up. */
#define LDT_ENTRIES 8192
#define POOL 512
#define POOL_FIRST (LDT_ENTRIES - POOL)

static volatile int pool_owner[POOL];  /* kernel thread id, 0 when free */
static unsigned short glibc_gdt_selector;
static volatile int creating;

static int thread_alive(int tid) {
    return sys3(NR_tgkill, sys3(NR_getpid, 0, 0, 0), tid, 0) != -ESRCH;
}

/* Moves the calling thread's %gs to an LDT entry of its own. Entries of
 * threads that have ended are taken again. */
static void move_gs_to_ldt(void) {
    int tid = (int)sys3(NR_gettid, 0, 0, 0);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < POOL; ++i) {
            int owner = pool_owner[i];
            if (owner != 0 && (pass == 0 || thread_alive(owner))) continue;
            if (!__sync_bool_compare_and_swap(&pool_owner[i], owner, tid)) continue;
            struct user_desc d = data_segment(POOL_FIRST + i, thread_pointer());
            if (sys3(NR_modify_ldt, 0x11, (long)&d, sizeof d) != 0) {
                pool_owner[i] = 0;
                return;  /* stays on the shared GDT slot, as without this library */
            }
            set_gs((unsigned short)(((POOL_FIRST + i) << 3) | 7));
            return;
        }
    }
}

struct thread_start {
    void *(*routine)(void *);
    void *arg;
    u32 signal_mask[2];
};

static void *thread_start(void *p) {
    struct thread_start start = *(struct thread_start *)p;
    /* Signals are still blocked: nothing reloads %gs before it moves. */
    move_gs_to_ldt();
    free(p);
    sys4(NR_rt_sigprocmask, 2 /* SIG_SETMASK */, (long)start.signal_mask, 0, 8);
    return start.routine(start.arg);
}

/* glibc gives a new thread the GDT entry of the creating thread's %gs: the
 * creator goes back to that entry (with its own base) for the call, with
 * every signal blocked, and the new thread leaves it at once. */
int pthread_create(void *thread, const void *attr, void *(*routine)(void *), void *arg) {
    static int (*real)(void *, const void *, void *(*)(void *), void *);
    if (!real)
        real = (int (*)(void *, const void *, void *(*)(void *), void *))dlsym(RTLD_NEXT,
                                                                              "pthread_create");
    unsigned short own = get_gs();
    if (!glibc_gdt_selector || own == glibc_gdt_selector) return real(thread, attr, routine, arg);

    struct thread_start *start = (struct thread_start *)malloc(sizeof *start);
    if (!start) return 11; /* EAGAIN */
    start->routine = routine;
    start->arg = arg;
    u32 all[2] = {~0u, ~0u};
    sys4(NR_rt_sigprocmask, 2, (long)all, (long)start->signal_mask, 8);
    while (!__sync_bool_compare_and_swap(&creating, 0, 1)) sys3(NR_sched_yield, 0, 0, 0);

    struct user_desc d = data_segment(glibc_gdt_selector >> 3, thread_pointer());
    sys3(NR_set_thread_area, (long)&d, 0, 0);
    set_gs(glibc_gdt_selector);
    int rc = real(thread, attr, thread_start, start);
    set_gs(own);

    __sync_lock_release(&creating);
    sys4(NR_rt_sigprocmask, 2, (long)start->signal_mask, 0, 8);
    if (rc != 0) free(start);
    return rc;
}

/* ---- start-up ---- */

/* Native programs this process starts must not load this library. */
static void forget_preload(void) {
    char **out = environ;
    for (char **e = environ; *e; ++e) {
        const char *s = *e;
        if (!(s[0] == 'L' && s[1] == 'D' && s[2] == '_' && s[3] == 'P' && s[4] == 'R' &&
              s[5] == 'E' && s[6] == 'L' && s[7] == 'O' && s[8] == 'A' && s[9] == 'D' &&
              s[10] == '='))
            *out++ = *e;
    }
    *out = NULL;
}

__attribute__((constructor)) static void start_up(void) {
    forget_preload();
    unsigned short gs = get_gs();
    if (!(gs & 4)) glibc_gdt_selector = gs;  /* a GDT selector, from glibc's start-up */
    /* Taking the free TLS slots makes Wine fall back to LDT selectors for %fs. */
    for (int i = 0; i < 3; ++i) {
        struct user_desc d = data_segment((u32)-1, 0);
        if (sys3(NR_set_thread_area, (long)&d, 0, 0) != 0) break;
    }
    if (glibc_gdt_selector) move_gs_to_ldt();
}
