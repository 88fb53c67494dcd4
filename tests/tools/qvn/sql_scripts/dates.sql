-- Date arithmetic and date format patterns.
create table d (id integer, dt date);
insert into d values (1, date '2024-08-20'), (2, date '2024-02-28'), (3, null);
select dt + 1, dt - 1 from d order by id;
select id from d where dt + 2 > date '2024-03-01' order by id;
select tostring(dt, 'YYYY-MM-DD'), tostring(dt, 'D.M.YY'), tostring(dt, 'RM Q DY DW') from d where id = 1;
select tostring(dt, '"Year: "YYYY'), tostring(dt, 'Year: YYYY'), tostring(dt, 'yyyy/mm/dd') from d where id = 1;
select tostring(dt, 'DD.MM.YYYY') from d where id = 3;
select todate('05.03.2024', 'DD.MM.YYYY'), todate('05/03/2024', 'DD.MM.YYYY'), todate('5.3.2024', 'D.M.YYYY') from d where id = 1;
select todate('29-01-02', 'YY-MM-DD'), todate('30-01-02', 'YY-MM-DD'), todate('2.2024.15', 'Q.YYYY.DD') from d where id = 1;
select todate('07:30 PM', 'HH12:NN AMPM'), todate('2024-08-20 13:05:09', 'YYYY-MM-DD HH24:NN:SS') from d where id = 1;
select tostring(todate('2024-08-20 12:00', 'YYYY-MM-DD HH24:NN'), 'HH12 AMPM HH24') from d where id = 1;
select todate('5.3.2024', 'DD.MM.YYYY') from d where id = 1;
select todate('12:30 PM', 'HH12:NN AMPM') from d where id = 1;
select todate('07:30 XM', 'HH12:NN AMPM') from d where id = 1;
