print("hello from fernwick")
