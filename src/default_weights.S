// Built-in weight images. DEFAULT_NNUE is the path of data/default.nnue,
// passed by the build, which also lists the file as a dependency.
    .section .rodata
    .balign 32
    .globl corvane_value_aligned
    .type corvane_value_aligned, @object
corvane_value_aligned:
    .incbin DEFAULT_NNUE
    .size corvane_value_aligned, . - corvane_value_aligned
    .if (. - corvane_value_aligned) != 4003200
    .error "default.nnue must hold exactly 4003200 bytes"
    .endif

    .section .note.GNU-stack, "", @progbits
