// A data application: a base table of prices fed by a timer, the views a
// desk builds over it, a worksheet whose formulas read it, and a published
// view subscribed again in the same application.  On each of three ticks
// it prints the first rows of every view and the worksheet's cells, then
// ends with exit code 0.  Everything comes from the scripts' own data-layer
// classes (kernel.DataLayer2).
//
// The data is generated from a fixed seed (a Park-Miller generator, exact
// in double arithmetic), so a test can compute every printed value itself.
(function (kernel, bundle, descriptor) {
    var print = function (text) { kernel.print('datalayer: ' + text); };

    var SYMBOLS = ['ALPHA', 'BRAVO', 'CHARLIE', 'DELTA', 'ECHO', 'FOXTROT', 'GOLF', 'HOTEL'];
    var SECTORS = ['tech', 'energy', 'tech', 'banks', 'energy', 'retail', 'banks', 'retail'];
    var ROWS = 2000, TICKS = 3, UPDATES = 40, INSERTS = 5, DELETES = 3;
    var START = Date.UTC(2026, 11, 28, 9, 0, 0);

    var seed = 20261228;
    var next = function () { seed = (seed * 48271) % 2147483647; return seed; };
    var serial = 0;
    var key = function () { var s = String(serial++); return 'K' + '00000'.slice(s.length) + s; };
    var price = function () { return 50 + (next() % 400) / 4; };

    // Columns: 0 rowkey (text, the key), 1 symbol (text), 2 quantity
    // (integer), 3 price (double: quarter steps), 4 stamp (date and time).
    var fillRow = function (table, row) {
        table.setValue(row, 0, key());
        table.setValue(row, 1, SYMBOLS[next() % SYMBOLS.length]);
        table.setValue(row, 2, 1 + next() % 100);
        table.setValue(row, 3, price());
        table.setValue(row, 4, new Date(START + (serial - 1) * 1000));
    };

    var pad = function (text, width) {
        text = String(text);
        return text.length >= width ? text : text + new Array(width - text.length + 1).join(' ');
    };
    var cell = function (value) {
        if (Object.prototype.toString.call(value) === '[object Date]') {
            return value.toISOString().replace('.000Z', 'Z');
        }
        if (typeof value === 'number' && value % 1 !== 0) {
            return value.toFixed(2);
        }
        return String(value);
    };
    // The first `count` rows of a table as a grid, one printed line per row.
    var grid = function (title, table, count, columns) {
        var shown = Math.min(count, table.rows);
        print(title + ' (' + table.rows + ' rows, first ' + shown + ')');
        for (var r = 0; r < shown; ++r) {
            var line = [];
            for (var i = 0; i < columns.length; ++i) {
                line.push(pad(cell(table.getValue(r, columns[i])), 21));
            }
            print('  | ' + line.join(' | ').replace(/\s+$/, ''));
        }
    };

    kernel.applicationStarted();
    var dl = kernel.DataLayer2;
    var zones = kernel.ZoneinfoProvider(new kernel.ZoneinfoCache(bundle));
    var environments = dl.EnvironmentFactory(zones, true);
    var model = dl.Model('desk', environments);

    var prices = dl.BasicTable(model, 'prices');
    ['rowkey', 'symbol', 'quantity', 'price', 'stamp'].forEach(function (name, i) {
        prices.insertColumn(i, name, [3, 3, 1, 2, 6][i]);
    });
    prices.beginTransaction();
    prices.insertRows(0, ROWS);
    for (var r = 0; r < ROWS; ++r) {
        fillRow(prices, r);
    }
    prices.endTransaction();

    var sectors = dl.BasicTable(model, 'sectors');
    sectors.insertColumn(0, 'symbol', 3);
    sectors.insertColumn(1, 'sector', 3);
    sectors.insertRows(0, SYMBOLS.length);
    SYMBOLS.forEach(function (symbol, i) {
        sectors.setValue(i, 0, symbol);
        sectors.setValue(i, 1, SECTORS[i]);
    });

    // The views.
    var large = dl.FilterView(model, 'large', prices, environments);
    large.criteria = ['quantity > 90'];
    var dearest = dl.SortView(model, 'dearest', prices);
    dearest.setCriteriaAndGrouping([{column: 'price', direction: 1}, {column: 'rowkey'}], null);
    var bySymbol = dl.AggregationView(model, 'bySymbol', prices, {
        rootSelector: {groupByColumn: {name: 'symbol', defaultTemplate: 1}},
        subgroupOrder: 0,
        groupTemplates: [{id: 1, expandByDefault: false,
                          headers: [[{column: 'symbol', value: 'group_id'},
                                     {column: 'quantity', value: 'sum'},
                                     {column: 'price', value: 'count'}]]}]
    }, environments);
    var across = dl.TransposeView(model, 'across', dearest);
    // Every row gets an id, once: 1 to 2000 for the first rows, the next
    // ones for inserted rows.
    var withIds = dl.IndexedView(model, 'withIds', prices, 'id');
    var withSector = dl.JoinView(model, 'withSector');
    withSector.addTable('p', prices);
    withSector.addTable('s', sectors);
    withSector.addJoin('p', 'symbol', 's', 'symbol', 'INNER_EQUALITY');
    withSector.select('p', 'rowkey');
    withSector.select('s', 'sector');
    withSector.select('p', 'price');
    var history = dl.RowHistoryView(model, 'history', prices, environments);
    history.appendTrigger(['price'], 1);
    history.recording = true;
    var bigTickets = dl.FilterView(model, 'bigTickets', prices, environments);
    bigTickets.criteria = ['price * quantity >= 12000', 'symbol <> "HOTEL"'];

    // The filter view published as the data model "desk.large" through the
    // in-process broker, and a second table of this application subscribed
    // to it.
    var publisher = new kernel.MoqPublisher({
        resolveModel: function (wanted) { return {modelName: wanted.modelName, tags: {}}; },
        startModel: function () {
            return {table: large, recordIdColumn: 'rowkey',
                    fields: [{field: 'px', column: 'price'}, {field: 'qty', column: 'quantity'}]};
        }
    }, {});
    publisher.registerAsPublisher('desk.large', 5);
    var mirror = dl.MOQPubTable(model, 'mirror', {});
    mirror.subscribe({modelName: 'desk.large', mutableRows: true, keyColumn: 'recordId',
                      columns: [{field: 'px', name: 'price'}, {field: 'qty', name: 'quantity'}]});
    // How many published rows arrived with their values.
    var mirrored = function () {
        var equal = 0;
        for (var r = 0; r < large.rows; ++r) {
            var at = mirror.indexOfKey(large.getValue(r, 0));
            // The subscription's column 0 is the record id.
            if (at >= 0 && mirror.getValue(at, 1) === large.getValue(r, 3) &&
                mirror.getValue(at, 2) === large.getValue(r, 2)) {
                ++equal;
            }
        }
        return equal;
    };

    // The worksheet: one column of formula cells beside the base's columns.
    var sheet = dl.Worksheet(model, 'sheet', prices);
    sheet.insertColumn(5, 'figures', 0);
    var FIGURES = [['total quantity', 'SUM(quantity)'],
                   ['average quantity', 'AVERAGE(quantity)'],
                   ['rows of ALPHA', 'COUNTIF(symbol, "ALPHA")'],
                   ['price of 1st ALPHA', 'price[findin("ALPHA", symbol)]'],
                   ['first trade month', 'year(stamp[0]) * 100 + month(stamp[0])'],
                   ['settles', 'adddays(date(2026, 12, 28), 2)'],
                   ['first symbol', 'lower(symbol[0])']];
    FIGURES.forEach(function (figure, i) { sheet.setCellFormula(i, 5, figure[1]); });

    var show = function (tick) {
        sheet.forceCompute();
        print('tick ' + tick + ': prices has ' + prices.rows + ' rows');
        grid('filter quantity > 90', large, 3, [0, 1, 2, 3]);
        grid('sort by price descending, then rowkey', dearest, 5, [0, 1, 3]);
        grid('aggregation by symbol (sum of quantity, count)', bySymbol, 8, [1, 2, 3]);
        grid('transpose of the sort (first three columns)', across, 4,
             [0, 1, 2]);
        print('index view: id 42 is row ' + withIds.rowIndex(42) + ', id 2001 is row ' +
              withIds.rowIndex(2001));
        grid('join with sectors', withSector, 3, [0, 1, 2]);
        print('row history of price: ' + history.rows + ' rows');
        grid('expression filter price * quantity >= 12000 and not HOTEL', bigTickets, 3,
             [0, 1, 2, 3]);
        print('worksheet');
        FIGURES.forEach(function (figure, i) {
            print('  | ' + pad(figure[0], 18) + ' | ' + pad(figure[1], 38) + ' | ' +
                  cell(sheet.getValue(i, 5)));
        });
    };

    // One tick's batch: price and quantity updates, inserts at the end and
    // deletes, in one transaction.
    var feed = function () {
        prices.beginTransaction();
        for (var u = 0; u < UPDATES; ++u) {
            var row = next() % prices.rows;
            prices.setValue(row, 3, price());
            if (u % 2 === 0) {
                prices.setValue(row, 2, 1 + next() % 100);
            }
        }
        var end = prices.rows;
        prices.insertRows(end, INSERTS);
        for (var i = 0; i < INSERTS; ++i) {
            fillRow(prices, end + i);
        }
        for (var d = 0; d < DELETES; ++d) {
            prices.removeRows(next() % prices.rows, 1);
        }
        prices.endTransaction();
    };

    var report = function (what, f) {
        try {
            f();
            print(what + ': no error');
        }
        catch (error) {
            print(what + ' caught: ' + error.message);
        }
    };

    // A timer callback that reports an unexpected error and ends the run
    // (an error left uncaught there would leave the application idle).
    var later = function (milliseconds, f) {
        kernel.timerService.setTimeout(function () {
            try {
                f();
            }
            catch (error) {
                print('stopped by an unexpected error: ' + error.message);
                kernel.quit();
            }
        }, milliseconds);
    };

    var tick = 0;
    var step = function () {
        ++tick;
        feed();
        show(tick);
        if (tick < TICKS) {
            later(50, step);
            return;
        }
        settle(0);
    };
    // The subscription follows asynchronously: wait (up to 5 s) until it
    // holds every published row with its values.
    var settle = function (tries) {
        var equal = mirrored();
        if ((equal !== large.rows || mirror.rows !== large.rows) && tries < 50) {
            later(100, function () { settle(tries + 1); });
            return;
        }
        print('published "desk.large" (' + large.rows + ' rows); its subscription has ' +
              mirror.rows + ' rows, ' + equal + ' of them equal to the published ones');
        finish();
    };
    var finish = function () {
        // The publisher stays registered until here: a publisher the
        // collector takes leaves the broker, and its subscribers lose it.
        publisher.unregisterAsPublisher('desk.large');
        report('a bad formula', function () {
            sheet.setCellFormula(7, 5, 'SUM(quantity');
            sheet.getValue(7, 5);
        });
        report('a bad expression', function () {
            dl.ExpressionTrigger(model, 'quantity >', function () {}).value();
        });
        print('done after ' + TICKS + ' ticks; ending with exit code 0');
        kernel.quit();
    };
    later(50, step);
})
