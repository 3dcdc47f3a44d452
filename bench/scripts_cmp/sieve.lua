-- sieve of Eratosthenes, repeated, with the primes gathered in a list
local function sieve(n)
  local composite = {}
  for i = 1, n do composite[i] = false end
  local primes = {}
  for i = 2, n do
    if not composite[i] then
      primes[#primes + 1] = i
      for j = i * i, n, i do composite[j] = true end
    end
  end
  return primes
end
local count, last = 0, 0
for r = 1, 25 do
  local p = sieve(200000)
  count = count + #p
  last = p[#p]
end
print(string.format("%d %d", count, last))
