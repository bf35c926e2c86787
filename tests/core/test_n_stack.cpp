/* The typed ring: capacity of size - 1, arrival order, kind checks that leave
 * the item in place, the status bytes, and peeking after the ring wrapped. */
#include <gtest/gtest.h>

#include <vector>

#include "log_capture.h"
#include "vaskoro/n_stack.h"

namespace {

TEST(NStack, SizeZeroIsRefusedAndSizeFourHoldsThree) {
    LogCapture log;
    EXPECT_EQ(new_stack(0), nullptr);
    // The capture has to exist before the refused call, because the message is looked up in it
    // afterwards.
    EXPECT_TRUE(log.has("stack size cannot be 0"));

    STACK *s = new_stack(4);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(stack_is_empty(s));
    EXPECT_FALSE(stack_is_full(s));
    for (int32_t v : {1, 2, 3}) EXPECT_TRUE(stack_push_i32(s, v));
    // One slot stays free so that a full ring differs from an empty one: after three pushes head
    // is 3, and (3 + 1) % 4 is 0, which is tail.
    EXPECT_TRUE(stack_is_full(s));
    EXPECT_FALSE(stack_push_i32(s, 4));
    EXPECT_EQ(s->nb_items, 3u);
    uint8_t st = 0;
    for (int32_t want : {1, 2, 3}) {
        EXPECT_EQ(stack_pop_i32(s, &st), want);
        EXPECT_EQ(st, STACK_STATUS_OK);
    }
    EXPECT_TRUE(stack_is_empty(s));
    // Zero is also a legal item, so only the status tells an empty stack from a stored 0.
    EXPECT_EQ(stack_pop_i32(s, &st), 0);
    EXPECT_EQ(st, STACK_STATUS_EMPTY);
    EXPECT_TRUE(delete_stack(&s));
    EXPECT_EQ(s, nullptr);
}

TEST(NStack, AMismatchedPopLeavesTheItemForItsOwnKind) {
    STACK *s = new_stack(8);
    ASSERT_TRUE(stack_push_i32(s, 42));
    ASSERT_TRUE(stack_push_d(s, 2.5));
    uint8_t st = 0;
    // The front item is the int32, so asking for a double gives 0.0 and leaves both the count and
    // the order untouched. The double behind it can be popped only once the 42 is gone.
    EXPECT_EQ(stack_pop_d(s, &st), 0.0);
    EXPECT_EQ(st, STACK_STATUS_TYPE_MISMATCH);
    EXPECT_EQ(s->nb_items, 2u);
    EXPECT_EQ(stack_pop_i32(s, &st), 42);
    EXPECT_EQ(st, STACK_STATUS_OK);
    EXPECT_EQ(stack_pop_d(s, &st), 2.5);
    EXPECT_EQ(st, STACK_STATUS_OK);
    delete_stack(&s);
}

TEST(NStack, EveryKindRoundTripsInArrivalOrder) {
    STACK *s = new_stack(16);
    int target = 0;
    ASSERT_TRUE(stack_push_b(s, true));
    ASSERT_TRUE(stack_push_c(s, 'z'));
    ASSERT_TRUE(stack_push_ui8(s, 250));
    ASSERT_TRUE(stack_push_i8(s, -100));
    // Above INT32_MAX, so a trip through the signed member would show as a negative number.
    ASSERT_TRUE(stack_push_ui32(s, 4000000000u));
    ASSERT_TRUE(stack_push_i32(s, -7));
    ASSERT_TRUE(stack_push_f(s, 1.5f));
    ASSERT_TRUE(stack_push_d(s, -0.25));
    // A tag above 255 shows that it is not cut to one byte: 513 would come back as 1.
    ASSERT_TRUE(stack_push_p(s, &target, 513));
    ASSERT_TRUE(stack_push_p_default(s, nullptr));
    /* The tag of a pointer is kept with it. */
    STACK_ITEM *ptr_item = stack_peek(s, 8);
    // Peek takes a slot index, not a depth. In a fresh ring the ninth push lands in slot 8.
    ASSERT_NE(ptr_item, nullptr);
    EXPECT_EQ(ptr_item->v_type, STACK_TYPE_PTR);
    EXPECT_EQ(ptr_item->p_type, 513);
    EXPECT_EQ(stack_peek(s, 9)->p_type, 0);

    uint8_t st = 0;
    EXPECT_EQ(stack_pop_b(s, &st), true);
    EXPECT_EQ(stack_pop_c(s, &st), 'z');
    EXPECT_EQ(stack_pop_ui8(s, &st), 250);
    EXPECT_EQ(stack_pop_i8(s, &st), -100);
    EXPECT_EQ(stack_pop_ui32(s, &st), 4000000000u);
    EXPECT_EQ(stack_pop_i32(s, &st), -7);
    EXPECT_EQ(stack_pop_f(s, &st), 1.5f);
    EXPECT_EQ(stack_pop_d(s, &st), -0.25);
    EXPECT_EQ(stack_pop_p(s, &st), &target);
    EXPECT_EQ(st, STACK_STATUS_OK);
    EXPECT_EQ(stack_pop_p(s, &st), nullptr);
    // A failed pop gives a null pointer too, so here the status is what proves that a stored null
    // came back.
    EXPECT_EQ(st, STACK_STATUS_OK);
    EXPECT_TRUE(stack_is_empty(s));
    delete_stack(&s);
}

TEST(NStack, PeekAfterTheRingWrapped) {
    STACK *s = new_stack(5);
    /* Push 4, pop 3, push 3: tail 3, head 2, items in slots 3, 4, 0, 1. */
    for (int i = 0; i < 4; i++) ASSERT_TRUE(stack_push_i32(s, i));
    uint8_t st;
    for (int i = 0; i < 3; i++) stack_pop_i32(s, &st);
    for (int i = 4; i < 7; i++) ASSERT_TRUE(stack_push_i32(s, i));
    EXPECT_EQ(s->tail, 3u);
    EXPECT_EQ(s->head, 2u);
    // Head 2 plus one is tail 3, so slot 2 is the one kept free.
    EXPECT_TRUE(stack_is_full(s));
    std::vector<size_t> occupied;
    // Positions 5 to 7 lie past the ring's end and must give NULL, just like the free slot 2.
    for (size_t pos = 0; pos < 8; pos++)
        if (stack_peek(s, pos)) occupied.push_back(pos);
    EXPECT_EQ(occupied, (std::vector<size_t>{0, 1, 3, 4}));
    // Slot 3 holds the oldest item. The later pushes put 4 in slot 4, 5 in slot 0 and 6 in slot 1.
    EXPECT_EQ(stack_peek(s, 3)->data.i32, 3);
    EXPECT_EQ(stack_peek(s, 1)->data.i32, 6);
    for (int want : {3, 4, 5, 6}) EXPECT_EQ(stack_pop_i32(s, &st), want);
    for (size_t pos = 0; pos < 5; pos++) EXPECT_EQ(stack_peek(s, pos), nullptr);
    delete_stack(&s);
}

TEST(NStack, NullStackAndSlotPrimitives) {
    LogCapture log;
    // Starts as OK so that the NONE expected below must have been written by the call.
    uint8_t st = STACK_STATUS_OK;
    EXPECT_EQ(stack_pop_i32(nullptr, &st), 0);
    EXPECT_EQ(st, STACK_STATUS_NONE);
    EXPECT_EQ(stack_pop_p(nullptr, &st), nullptr);
    EXPECT_EQ(st, STACK_STATUS_NONE);
    EXPECT_FALSE(stack_push_i32(nullptr, 1));
    // A null stack is neither full nor empty, so "not empty" alone does not promise an item.
    EXPECT_FALSE(stack_is_full(nullptr));
    EXPECT_FALSE(stack_is_empty(nullptr));
    EXPECT_EQ(stack_peek(nullptr, 0), nullptr);
    // The slot primitives return 0 on failure, which is also a valid slot index: check the status
    // before using it.
    EXPECT_EQ(__stack_push(nullptr, &st), 0u);
    EXPECT_EQ(st, STACK_STATUS_NONE);
    EXPECT_EQ(__stack_pop(nullptr, &st), 0u);
    EXPECT_EQ(st, STACK_STATUS_NONE);

    STACK *s = new_stack(2);
    EXPECT_EQ(__stack_pop(s, &st), 0u);
    EXPECT_EQ(st, STACK_STATUS_EMPTY);
    /* The primitive leaves head where it was: the caller stores the next one. */
    size_t next = __stack_push(s, &st);
    EXPECT_EQ(st, STACK_STATUS_OK);
    EXPECT_EQ(next, 1u);
    EXPECT_EQ(s->head, 0u);
    EXPECT_TRUE(s->stack_array[0].is_set);
    // Until this store the ring still counts as empty. With head at 1, (1 + 1) % 2 meets tail 0
    // and the next push reports full.
    s->head = next;
    EXPECT_EQ(__stack_push(s, &st), 0u);
    EXPECT_EQ(st, STACK_STATUS_FULL);
    // Unlike the push, the pop moves tail itself, and it returns the slot just emptied, not the
    // next one.
    EXPECT_EQ(__stack_pop(s, &st), 0u);
    EXPECT_EQ(st, STACK_STATUS_OK);
    EXPECT_TRUE(s->stack_array[0].is_empty);
    EXPECT_EQ(s->tail, 1u);
    /* A stack of one slot holds nothing. */
    STACK *one = new_stack(1);
    // With size 1 the next head, (0 + 1) % 1, is tail again, so the ring is full from the start.
    EXPECT_TRUE(stack_is_full(one));
    EXPECT_FALSE(stack_push_b(one, true));
    delete_stack(&one);
    delete_stack(&s);
    // The first delete set the pointer to NULL, so a repeated one returns false instead of freeing
    // twice.
    EXPECT_FALSE(delete_stack(&s));
}

}  // namespace
