# The lines examples/datalayer prints on its three ticks, computed here
# from the same generated data: the same generator (Park-Miller, exact in
# double arithmetic), the same batches, and each view's rule written out
# plainly (filters in base order, the sort as a running top five, the
# groups as sums and counts, the index view's ids, the join's sectors, the
# worksheet's formulas, the published filter view arriving whole at its
# subscriber, the row history's snapshots: one per row and batch
# whose price ended other than it began, gone with their row).  Run with
# no input: awk -f this-file.
function next_() { seed = (seed * 48271) % 2147483647; return seed }
function key(   s) { s = sprintf("%d", serial++); return "K" substr("00000", 1, 5 - length(s)) s }
function price_() { return 50 + (next_() % 400) / 4 }
function fill(r) {
    k[r] = key(); sy[r] = SYM[next_() % 8]; q[r] = 1 + next_() % 100; p[r] = price_()
    id[r] = ++lastId; snap[r] = 0
}
function remove_(at,   r) {
    for (r = at; r < n - 1; ++r) { snap[r] = snap[r + 1]; k[r] = k[r + 1]; sy[r] = sy[r + 1]; q[r] = q[r + 1]; p[r] = p[r + 1]; id[r] = id[r + 1] }
    --n
}
function cell(v) { return (v == int(v)) ? sprintf("%d", v) : sprintf("%.2f", v) }
function pad(t, w) { while (length(t) < w) t = t " "; return t }
function line(a, b, c, d,   s) {
    s = "  | " pad(a, 21) " | " pad(b, 21)
    if (c != "") s = s " | " pad(c, 21)
    if (d != "") s = s " | " pad(d, 21)
    sub(/ +$/, "", s)
    print "datalayer: " s
}
function title(text, rows, count) {
    print "datalayer: " text " (" rows " rows, first " (rows < count ? rows : count) ")"
}
# The sort's order: price descending, then rowkey ascending.
function before(a, b) { return p[a] > p[b] || (p[a] == p[b] && k[a] < k[b]) }
function feed(   u, row, i, end, began) {
    for (u = 0; u < 40; ++u) {
        row = next_() % n
        if (!(row in began)) began[row] = p[row]
        p[row] = price_()
        if (u % 2 == 0) q[row] = 1 + next_() % 100
    }
    for (row in began) if (p[row] != began[row]) snap[row]++
    end = n
    for (i = 0; i < 5; ++i) fill(end + i)
    n = end + 5
    for (i = 0; i < 3; ++i) remove_(next_() % n)
}
function show(tick,   r, c, shown, top, m, j, t, sum, cnt, s, first, alpha, pos) {
    print "datalayer: tick " tick ": prices has " n " rows"
    c = 0; for (r = 0; r < n; ++r) if (q[r] > 90) c++
    title("filter quantity > 90", c, 3)
    shown = 0
    for (r = 0; r < n && shown < 3; ++r) if (q[r] > 90) { line(k[r], sy[r], q[r], cell(p[r])); ++shown }

    m = 0
    for (r = 0; r < n; ++r) {
        for (j = m; j > 0 && before(r, top[j - 1]); --j) if (j < 5) top[j] = top[j - 1]
        if (j < 5) { top[j] = r; if (m < 5) ++m }
    }
    title("sort by price descending, then rowkey", n, 5)
    for (j = 0; j < 5; ++j) line(k[top[j]], sy[top[j]], cell(p[top[j]]))

    title("aggregation by symbol (sum of quantity, count)", 8, 8)
    for (s = 0; s < 8; ++s) {
        sum = 0; cnt = 0
        for (r = 0; r < n; ++r) if (sy[r] == SYM[s]) { sum += q[r]; ++cnt }
        line(SYM[s], sum, cnt)
    }

    title("transpose of the sort (first three columns)", 5, 4)
    line(k[top[0]], k[top[1]], k[top[2]])
    line(sy[top[0]], sy[top[1]], sy[top[2]])
    line(q[top[0]], q[top[1]], q[top[2]])
    line(cell(p[top[0]]), cell(p[top[1]]), cell(p[top[2]]))

    print "datalayer: index view: id 42 is row " rowOf(42) ", id 2001 is row " rowOf(2001)

    title("join with sectors", n, 3)
    for (r = 0; r < 3; ++r) line(k[r], SECTOR[sy[r]], cell(p[r]))

    c = n; for (r = 0; r < n; ++r) c += snap[r]
    print "datalayer: row history of price: " c " rows"

    c = 0; for (r = 0; r < n; ++r) if (p[r] * q[r] >= 12000 && sy[r] != "HOTEL") c++
    title("expression filter price * quantity >= 12000 and not HOTEL", c, 3)
    shown = 0
    for (r = 0; r < n && shown < 3; ++r)
        if (p[r] * q[r] >= 12000 && sy[r] != "HOTEL") { line(k[r], sy[r], q[r], cell(p[r])); ++shown }

    sum = 0; alpha = 0; first = -1
    for (r = 0; r < n; ++r) {
        sum += q[r]
        if (sy[r] == "ALPHA") { ++alpha; if (first < 0) first = r }
    }
    print "datalayer: worksheet"
    figure("total quantity", "SUM(quantity)", sum)
    figure("average quantity", "AVERAGE(quantity)", sprintf("%.2f", sum / n))
    figure("rows of ALPHA", "COUNTIF(symbol, \"ALPHA\")", alpha)
    figure("price of 1st ALPHA", "price[findin(\"ALPHA\", symbol)]", cell(p[first]))
    figure("first trade month", "year(stamp[0]) * 100 + month(stamp[0])", "202612")
    figure("settles", "adddays(date(2026, 12, 28), 2)", "2026-12-30T00:00:00Z")
    figure("first symbol", "lower(symbol[0])", tolower(sy[0]))
}
function rowOf(want,   r) { for (r = 0; r < n; ++r) if (id[r] == want) return r; return -1 }
function figure(label, formula, value) {
    print "datalayer:   | " pad(label, 18) " | " pad(formula, 38) " | " value
}
BEGIN {
    split("ALPHA BRAVO CHARLIE DELTA ECHO FOXTROT GOLF HOTEL", list, " ")
    split("tech energy tech banks energy retail banks retail", sectors, " ")
    for (s = 0; s < 8; ++s) { SYM[s] = list[s + 1]; SECTOR[list[s + 1]] = sectors[s + 1] }
    seed = 20261228; serial = 0; lastId = 0
    n = 2000
    for (r = 0; r < n; ++r) fill(r)
    for (tick = 1; tick <= 3; ++tick) { feed(); show(tick) }
    # The filter view, published and subscribed again, arrives whole.
    c = 0; for (r = 0; r < n; ++r) if (q[r] > 90) c++
    print "datalayer: published \"desk.large\" (" c " rows); its subscription has " c \
          " rows, " c " of them equal to the published ones"
}
