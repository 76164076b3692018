# The entry script of test programs packed by PackFixture: reports what a
# packed program sees when it starts, does what its words ask, and reports
# again what it loaded. One "key<TAB>value" line each (PackFixture's
# parse_report reads them); tabs, line ends and backslashes in values are
# written as \xNN.
use strict;
use warnings;
no warnings 'once';   # variables of the runtime and of test records

$| = 1;
my @words = @ARGV;

sub say_line {
    my ($key, $value) = @_;
    $value = '' unless defined $value;
    $value =~ s/([\\\t\n])/sprintf('\\x%02x', ord $1)/ge;
    print "$key\t$value\n";
}

sub inc_entry {
    my ($entry) = @_;
    return $entry unless ref $entry;
    return 'HOOK:find_tuk'      if defined &TUK::find_tuk && $entry == \&TUK::find_tuk;
    return 'HOOK:find_tuk_last' if defined &TUK::find_tuk_last && $entry == \&TUK::find_tuk_last;
    return 'HOOK:other';
}

say_line(arg => $_) for @ARGV;
say_line(zero => $0);
say_line(file => __FILE__);
say_line("env:$_" => $ENV{$_}) for sort grep { /\ATUK_/ } keys %ENV;
say_line(inc => inc_entry($_)) for @INC;
say_line(libcache => $_) for sort keys %TUK::LibCache;
# What modules loaded from FILE records noted about themselves (test records).
say_line(log => $_) for @main::loader_log;
my $own = $TUK::LibCache{ $ENV{TUK_PROGNAME} // '' };
say_line(libcache_own => $own && @TUK::LibCache && $TUK::LibCache[0] == $own ? 'first' : 'missing');
say_line("start_inc:$_" => $INC{$_}) for sort keys %INC;

for my $word (@words) {
    my ($verb, $value) = $word =~ /\A([a-z-]+)(?:=(.*))?\z/s or next;
    if ($verb eq 'hooks-only') {
        @INC = grep { ref } @INC;
    }
    elsif ($verb eq 'use') {
        for my $module (split /,/, $value) {
            (my $file = "$module.pm") =~ s{::}{/}g;
            require $file;
            say_line(loaded => $module);
        }
    }
    elsif ($verb eq 'check-xs') {
        say_line(posix_floor => POSIX::floor(2.5));
        say_line(socket_aton => unpack('H*', Socket::inet_aton('127.0.0.1')));
        say_line(list_sum => List::Util::sum(1, 2, 3));
    }
    elsif ($verb eq 'exit')   { exit $value }
    elsif ($verb eq 'die')    { die $value }
    elsif ($verb eq 'tkexit') { die "_TK_EXIT_($value)" }
    elsif ($verb eq 'print')  { print $value }
}

say_line("inc_file:$_" => $INC{$_}) for sort keys %INC;
say_line(so => $_) for @DynaLoader::dl_shared_objects;
say_line("fullcache:$_" => $TUK::Heavy::FullCache{$_}) for sort keys %TUK::Heavy::FullCache;
say_line(modulecache => $_) for sort keys %TUK::Heavy::ModuleCache;
if (open my $maps, '<', '/proc/self/maps') {
    my %mapped = map { m{\s(/\S+)$} ? ($1 => 1) : () } <$maps>;
    say_line(mapped => $_) for sort keys %mapped;
}
if (defined $ENV{TUK_TEMP} && opendir my $dh, $ENV{TUK_TEMP}) {
    for my $name (sort grep { !/\A\.\.?\z/ } readdir $dh) {
        say_line(temp_file => $name);
        say_line(temp_inode => "$name " . (stat "$ENV{TUK_TEMP}/$name")[1]);
    }
}
say_line(end => 1);
