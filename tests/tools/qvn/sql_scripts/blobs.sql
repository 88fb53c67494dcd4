-- Memo and BLOB columns in results that are copies: the text and the bytes
-- themselves, through joins, grouping and set operations.
create table doc (id integer, title varchar(10), body memo, raw blob);
create table tag (doc integer, tag varchar(5));
insert into doc values (1, 'one', 'first body', 'AB'), (2, 'two', null, null), (3, 'three', 'third body', 'z');
insert into tag values (1, 'red'), (3, 'red'), (3, 'blue');
select * from doc;
select d.body, t.tag from doc d inner join tag t on d.id = t.doc order by t.tag, d.id;
select d.title, d.body from doc d left join tag t on d.id = t.doc where t.doc is null;
select tag, count(*) from doc, tag where doc.id = tag.doc and body like '%body' group by tag;
select body from doc where id = 1 union all select body from doc where id = 3;
select body from doc where body like 'third%';
select top 1 body, raw from doc order by id desc;
select id, body into copy from doc where id <> 2;
select * from copy;
-- UPDATE and DELETE test and use a memo column's text, not where it is stored.
create table m (id integer, body memo);
insert into m values (1, 'first body'), (2, 'other'), (3, 'third body');
update m set id = id + 10, body = body || '!' where body like '%body';
delete from m where body = 'other';
select id, body from m;
